// The part of the file-system interface that is the same on the recorder and the
// simulated device.
#include "platform/sys_fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

UniqueFd SYS_OpenRegularFile(const char* path, bool* notRegular) {
    *notRegular = false;
    UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return fd;
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
        *notRegular = true;
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    return fd;
}
