// The part of the file-system interface that is the same on the recorder and the
// simulated device.
#include "platform/sys_fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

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

bool SYS_WriteAll(int fd, const void* data, size_t length) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = write(fd, at, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
