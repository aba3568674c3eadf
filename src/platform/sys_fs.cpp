// The part of the file-system interface that is the same on the recorder and the
// simulated device.
#include "platform/sys_fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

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

namespace {

// open() that takes no link at the name: a symbolic link there is removed first.
int OpenWithoutLink(const char* path, int flags, mode_t mode) {
    flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = open(path, flags, mode);
    if (fd < 0 && errno == ELOOP && SYS_RemoveLink(path)) {
        fd = open(path, flags, mode);
    }
    return fd;
}

bool IsRegular(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

UniqueFd SYS_CreateScratch(const char* path, int flags, mode_t mode) {
    // O_TRUNC waits for the regular-file check: it must never reach another kind of file.
    const bool truncate = (flags & O_TRUNC) != 0;
    UniqueFd fd(OpenWithoutLink(path, (flags & ~O_TRUNC) | O_CREAT | O_CLOEXEC, mode));
    if (!fd || !IsRegular(fd.get())) {
        return UniqueFd();
    }
    if (truncate && ftruncate(fd.get(), 0) != 0) {
        return UniqueFd();
    }
    // Writes of a regular file never block; clearing the flag keeps its readers' view plain.
    (void)fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool SYS_RemoveLink(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return true;
    }
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool SYS_ReplaceFileText(const std::string& path, std::string_view text, mode_t mode) {
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const bool written = fchmod(fd.get(), mode) == 0 &&
                         write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fd.reset();
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

SYS_LOCK_E SYS_HoldLock(const char* path, int inherited, int* fd) {
    if (inherited >= 0) {
        struct stat open {};
        struct stat named {};
        if (fstat(inherited, &open) == 0 && lstat(path, &named) == 0 && S_ISREG(named.st_mode) &&
            open.st_dev == named.st_dev && open.st_ino == named.st_ino) {
            if (flock(inherited, LOCK_EX | LOCK_NB) == 0) {
                *fd = inherited;
                return SYS_LOCK_HELD;
            }
            return errno == EWOULDBLOCK ? SYS_LOCK_BUSY : SYS_LOCK_FAILED;
        }
    }
    // Not close-on-exec: the programs this one starts hold the lock with it.
    UniqueFd opened(OpenWithoutLink(path, O_RDWR | O_CREAT, 0644));
    if (!opened || !IsRegular(opened.get())) {
        return SYS_LOCK_FAILED;
    }
    // Above the standard streams, which a started program may get in their place.
    if (opened.get() <= STDERR_FILENO) {
        opened.reset(fcntl(opened.get(), F_DUPFD, STDERR_FILENO + 1));
        if (!opened) {
            return SYS_LOCK_FAILED;
        }
    }
    if (flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? SYS_LOCK_BUSY : SYS_LOCK_FAILED;
    }
    *fd = opened.release();
    return SYS_LOCK_HELD;
}
