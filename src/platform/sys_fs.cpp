// The part of the file-system interface that is the same on the recorder and the
// simulated device.
#include "platform/sys_fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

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

namespace {

// A lock file is this program's own: a regular file of this user with one name, that no one
// else may open (flock takes a read-only descriptor, so a file others can read is a lock
// another user can hold for ever).
bool IsOwnLockFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1 &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Removes what stands at path (a folder with what it holds), never following a link.
bool ClearName(const char* path, const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) {
        return unlink(path) == 0 || errno == ENOENT;
    }
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) {
        errno = error.value();
        return false;
    }
    return true;
}

// Opens the lock file at path, made anew when what stands there is not this program's own
// lock file (a FIFO, a folder, a link, a file of another user, one others may read).
int OpenLockFile(const char* path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat named {};
        if (lstat(path, &named) == 0) {
            if (IsOwnLockFile(named)) {
                const int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                struct stat opened {};
                if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
                    opened.st_ino == named.st_ino && IsOwnLockFile(opened)) {
                    return fd;
                }
                if (fd >= 0) {
                    close(fd);  // replaced since the look: look again
                    continue;
                }
                if (errno != ENOENT && errno != ELOOP) {
                    return -1;
                }
                continue;
            }
            if (!ClearName(path, named)) {
                return -1;
            }
        } else if (errno != ENOENT) {
            return -1;
        }
        const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The mode given to open passed through the umask: set it exactly.
            if (fchmod(fd, 0600) == 0) {
                return fd;
            }
            close(fd);
            return -1;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

SYS_LOCK_E SYS_HoldLock(const char* path, int inherited, int* fd) {
    if (inherited >= 0) {
        struct stat open {};
        struct stat named {};
        if (fstat(inherited, &open) == 0 && lstat(path, &named) == 0 && S_ISREG(named.st_mode) &&
            open.st_dev == named.st_dev && open.st_ino == named.st_ino) {
            if (flock(inherited, LOCK_EX | LOCK_NB) == 0) {
                // Handed on only to the next relaunched copy, never to the other programs.
                (void)SYS_SetInheritable(inherited, false);
                *fd = inherited;
                return SYS_LOCK_HELD;
            }
            return errno == EWOULDBLOCK ? SYS_LOCK_BUSY : SYS_LOCK_FAILED;
        }
    }
    UniqueFd opened(OpenLockFile(path));
    if (!opened) {
        return SYS_LOCK_FAILED;
    }
    // Above the standard streams, which a started program may get in their place.
    if (opened.get() <= STDERR_FILENO) {
        opened.reset(fcntl(opened.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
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

bool SYS_SetInheritable(int fd, bool inheritable) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) {
        return false;
    }
    return fcntl(fd, F_SETFD, inheritable ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC) == 0;
}
