// The part of the file-system interface that is the same on the recorder and the
// simulated device.
#include "platform/sys_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "platform/sys_io.h"

// Thin wrappers pass a path or descriptor to one system call, while the longer functions guard
// names that other processes can change: they open without waiting, then judge the open descriptor
// rather than the name. SYS_CheckOwnFile is the central test, behind SYS_OpenOwnFile,
// SYS_ReopenScratch, adoption and the lookup of this run's files. SYS_CreateScratch and
// SYS_AdoptProgramFile record a file's identity in g_made, and SYS_IsFileOfThisRun recognises only
// what was recorded there before. Refusals go through Say as false with an optional reason.
// SYS_HoldLock applies stricter rules of its own to lock files.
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
        // The open itself succeeded, so errno has to be set by hand for the caller to have a
        // reason.
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    return fd;
}

// With these bits masked, a file asked for with 0666 comes out as 0644 and a folder asked for with
// 0777 as 0755.
void SYS_RestrictNewFiles() { (void)umask(S_IWGRP | S_IWOTH); }

namespace {

std::string Octal(mode_t mode) {
    // The mask leaves at most four octal digits, so text and terminator fit: a regular file's
    // 0100644 gives "0644".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What stands at a name, for a line that refuses it.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device node";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    return "not a regular file";
}

// The constant false lets a caller give its reason and fail in one return statement. Callers that
// return a descriptor ignore the result.
bool Say(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return false;
}

// The folder of path (".", when it names none).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // A slash at position 0 would leave an empty name, so "/a" gives "/", while "/tmp/a" gives
    // "/tmp".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder where no one but this user (and root) can rename, remove or replace its files.
bool FolderIsGuarded(const std::string& folder, std::string* why) {
    struct stat status {};
    // Follows a link, so a linked folder is judged by the owner and mode of its target.
    if (stat(folder.c_str(), &status) != 0) {
        return Say(why, "its folder " + folder + " cannot be examined: " + std::strerror(errno));
    }
    const bool owner = status.st_uid == 0 || status.st_uid == geteuid();
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A foreign owner is refused even at mode 0755, since an owner can always replace entries.
    // Write permission for others is accepted only with the sticky bit, under which a user may
    // rename or remove only files of their own: a root-owned folder of mode 1777 passes, one of
    // mode 0777 does not.
    if (!owner || (othersWrite && (status.st_mode & S_ISVTX) == 0)) {
        return Say(why, "its folder " + folder + " lets others replace it (owner " + std::to_string(status.st_uid) +
                            ", mode " + Octal(status.st_mode) + ")");
    }
    return true;
}

// The files this process made or adopted (device and inode), for SYS_IsFileOfThisRun.
std::mutex g_madeMutex;
// Guarded by g_madeMutex. The key is the file's identity and not its name, so a file stays
// recognised after a rename.
std::set<std::pair<dev_t, ino_t>> g_made;

// When fstat fails nothing is recorded and the caller is not told; SYS_IsFileOfThisRun then
// answers false for that file.
void NoteMade(int fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        std::lock_guard<std::mutex> lock(g_madeMutex);
        g_made.emplace(status.st_dev, status.st_ino);
    }
}

}  // namespace

int SYS_Stat(const std::string& path, struct stat* status) { return stat(path.c_str(), status); }

int SYS_Lstat(const std::string& path, struct stat* status) { return lstat(path.c_str(), status); }

bool SYS_Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool SYS_MayExecute(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

int SYS_Unlink(const std::string& path) { return unlink(path.c_str()); }

int SYS_Rename(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()); }

int SYS_Link(const std::string& existing, const std::string& name) { return link(existing.c_str(), name.c_str()); }

int SYS_SetMode(const std::string& path, mode_t mode) { return chmod(path.c_str(), mode); }

bool SYS_RemoveTree(const std::string& path, std::string* why) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) {
        if (why != nullptr) {
            *why = error.message();
        }
        // The library reports through its error code, so errno is filled from it for callers such
        // as SYS_HoldLock, whose failures are explained by errno.
        errno = error.value();
        return false;
    }
    return true;
}

bool SYS_MakeTempFolder(std::string* pattern) { return mkdtemp(pattern->data()) != nullptr; }

ssize_t SYS_ReadLink(const char* path, char* buffer, size_t size) { return readlink(path, buffer, size); }

bool SYS_ListFolder(const std::string& path, std::vector<std::string>* names, std::string* why) {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) {
        return Say(why, std::strerror(errno));
    }
    for (;;) {
        // readdir returns null both at the end and on an error. Only an errno cleared before each
        // call tells the two apart.
        errno = 0;
        const struct dirent* entry = readdir(folder);
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names->emplace_back(name);
        }
    }
    // Kept before closedir, which may change errno.
    const int error = errno;
    closedir(folder);
    if (error != 0) {
        errno = error;
        return Say(why, std::strerror(error));
    }
    return true;
}

UniqueFile SYS_OpenStream(const std::string& path, const char* mode) { return UniqueFile(std::fopen(path.c_str(), mode)); }

UniqueFile SYS_StreamOf(UniqueFd fd, const char* mode) {
    if (!fd) {
        return UniqueFile();
    }
    // If fdopen fails, fd still owns the descriptor and closes it on return. Ownership moves to
    // the stream only on success, so it is never closed twice.
    UniqueFile file(fdopen(fd.get(), mode));
    if (file) {
        (void)fd.release();  // the stream closes it now
    }
    return file;
}

bool SYS_ReadAll(int fd, size_t limit, std::string* text) {
    text->clear();
    char buffer[4096];
    while (text->size() < limit) {
        // Keeps the last read within the limit: with a limit of 5000 the reads ask for 4096 and
        // then 904 bytes. A true result therefore does not tell whether the file goes on beyond
        // the limit, and a limit of 0 reads nothing.
        const size_t want = std::min(sizeof buffer, limit - text->size());
        const SYS_TRANSFER_S got = SYS_ReadFull(fd, buffer, want);
        // Appended before the error is looked at, so the bytes that arrived ahead of a failure are
        // kept.
        text->append(buffer, got.done);
        if (got.error != 0) {
            errno = got.error;
            return false;
        }
        if (got.done < want) {
            break;  // the end of the file
        }
    }
    return true;
}

int SYS_Truncate(int fd, uint64_t length) { return ftruncate(fd, static_cast<off_t>(length)); }

// The length 0 stands for everything from offset to the end of the file.
void SYS_AdviseSequential(int fd, uint64_t offset) {
    (void)posix_fadvise(fd, static_cast<off_t>(offset), 0, POSIX_FADV_SEQUENTIAL);
}

int SYS_LockWhole(int fd) { return flock(fd, LOCK_EX); }

int SYS_UnlockWhole(int fd) { return flock(fd, LOCK_UN); }

bool SYS_ClearScratchName(const std::string& path, std::string* why) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        // A missing name is already free and counts as success; any other failure is reported.
        return errno == ENOENT || Say(why, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        // lstat succeeded and left no errno of its own, and callers of SYS_CreateScratch tell this
        // refusal by EEXIST.
        errno = EEXIST;
        return Say(why, std::string(KindOf(status.st_mode)) + " stands at the name");
    }
    // ENOENT means another process removed the entry after the look, which is the wanted state
    // anyway.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Say(why, std::string("what stands at the name cannot be removed: ") + std::strerror(errno));
    }
    return true;
}

UniqueFd SYS_CreateScratch(const char* path, int flags, mode_t mode, std::string* why) {
    if (!SYS_ClearScratchName(path, why)) {
        return UniqueFd();
    }
    // Exclusive: a file another process put at the name meanwhile is never taken.
    UniqueFd fd(open(path, (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) {
        Say(why, std::string("cannot be made: ") + std::strerror(errno));
        return fd;
    }
    // The umask may have narrowed the mode given to open, so it is set again on the descriptor,
    // less write permission for group and others: 0666 becomes 0644.
    if (fchmod(fd.get(), mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) != 0) {
        // Saved because closing and unlinking may overwrite errno before the caller reads it.
        const int error = errno;
        Say(why, std::string("cannot be made private: ") + std::strerror(error));
        fd.reset();
        unlink(path);
        errno = error;
        return fd;
    }
    NoteMade(fd.get());
    return fd;
}

UniqueFd SYS_ReopenScratch(const char* path, int flags, mode_t mode, std::string* why) {
    struct stat named {};
    // Looking first keeps a FIFO or device node from being opened at all; such a name goes on to
    // SYS_CreateScratch, which refuses it.
    if (lstat(path, &named) == 0 && S_ISREG(named.st_mode)) {
        // O_TRUNC is left out so that a file is not emptied before it has passed the check. A
        // reused file thus keeps its old content, and its old mode too, since mode applies only to
        // a file made anew.
        UniqueFd fd(open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        // No reason is collected here, because a failed check leads to a new file and not to an
        // error.
        if (fd && SYS_CheckOwnFile(fd.get(), path, SYS_ONE_NAME, nullptr)) {
            (void)fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
    }
    return SYS_CreateScratch(path, flags, mode, why);
}

// The facts come from the open descriptor; path serves only to find the folder. Whether path still
// leads to fd is not tested here, which is what SYS_SameFile answers.
bool SYS_CheckOwnFile(int fd, const std::string& path, SYS_NAMES_E names, std::string* why) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return Say(why, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return Say(why, KindOf(status.st_mode));
    }
    // Stricter than the folder rule: a file owned by root is refused when this process runs as
    // another user.
    if (status.st_uid != geteuid()) {
        return Say(why, "owned by user " + std::to_string(status.st_uid));
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Say(why, "writable by others (mode " + Octal(status.st_mode) + ")");
    }
    if (names == SYS_ONE_NAME && status.st_nlink != 1) {
        return Say(why, std::to_string(status.st_nlink) + " names (hard links)");
    }
    return FolderIsGuarded(FolderOf(path), why);
}

UniqueFd SYS_OpenOwnFile(const std::string& path, SYS_NAMES_E names, std::string* why) {
    // O_NONBLOCK is needed only so that opening a FIFO cannot hang; it is taken off again once the
    // file has passed. O_NOFOLLOW makes a link at the last part of the path fail with ELOOP.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        Say(why, errno == ELOOP ? std::string("a symbolic link") : std::string(std::strerror(errno)));
        return fd;
    }
    if (!SYS_CheckOwnFile(fd.get(), path, names, why)) {
        return UniqueFd();
    }
    (void)fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool SYS_SameFile(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    // lstat gives a link's own inode, so a link to the open file does not count as the same file.
    return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

bool SYS_AdoptProgramFile(const std::string& path, mode_t mode, std::string* why) {
    UniqueFd fd = SYS_OpenOwnFile(path, SYS_ONE_NAME, why);
    if (!fd) {
        return false;
    }
    // Changing the mode needs ownership, not a writable descriptor, so the read-only one will do.
    // The check came first: a file that others could already write is refused, not repaired.
    if (fchmod(fd.get(), mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) != 0) {
        return Say(why, std::string("cannot be made private: ") + std::strerror(errno));
    }
    NoteMade(fd.get());
    return true;
}

bool SYS_IsFileOfThisRun(const std::string& path) {
    // The check is repeated at each call, so a recorded file that has since gained a second name
    // or write permission for others is no longer accepted.
    UniqueFd fd = SYS_OpenOwnFile(path, SYS_ONE_NAME, nullptr);
    struct stat status {};
    if (!fd || fstat(fd.get(), &status) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_madeMutex);
    return g_made.count({status.st_dev, status.st_ino}) != 0;
}

bool SYS_RemoveLink(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return true;
    }
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool SYS_ReplaceFileText(const std::string& path, std::string_view text, mode_t mode) {
    // The temporary file lies beside the target, because rename is atomic only within one file
    // system.
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly, unaffected
    // by the umask. A short write counts as a failure, and the rename is then skipped.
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
    // No permission bit of group or others may be set: 0600 passes, 0640 does not.
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1 &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Removes what stands at path (a folder with what it holds), never following a link.
bool ClearName(const char* path, const struct stat& status) {
    // status comes from lstat, so a link to a folder takes this branch and only the link goes.
    if (!S_ISDIR(status.st_mode)) {
        return unlink(path) == 0 || errno == ENOENT;
    }
    return SYS_RemoveTree(path);
}

// Opens the lock file at path, made anew when what stands there is not this program's own
// lock file (a FIFO, a folder, a link, a file of another user, one others may read).
int OpenLockFile(const char* path) {
    // Other processes may change the name between any two steps, so each lost race starts over;
    // the bound keeps this from going on for ever.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat named {};
        if (lstat(path, &named) == 0) {
            if (IsOwnLockFile(named)) {
                const int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                struct stat opened {};
                // The rules are tested again on the open file, and its identity is compared with
                // the one seen before, as the name may have changed hands in between.
                if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
                    opened.st_ino == named.st_ino && IsOwnLockFile(opened)) {
                    return fd;
                }
                if (fd >= 0) {
                    close(fd);  // replaced since the look: look again
                    continue;
                }
                // The file vanished or became a link since the look, and both are worth another
                // attempt. Any other error, such as missing permission, would only repeat itself.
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
        // EEXIST means another process made the file first. The next round finds that file and, if
        // it passes, opens it, so both processes contend for the same inode.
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
        // A descriptor that does not match is ignored and left open, and the lock file is then
        // opened by its path.
        if (fstat(inherited, &open) == 0 && lstat(path, &named) == 0 && S_ISREG(named.st_mode) &&
            open.st_dev == named.st_dev && open.st_ino == named.st_ino) {
            // flock belongs to the open file, which the descriptor shares with the process that
            // handed it down. If that process holds the lock, this call succeeds at once instead
            // of finding it busy.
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
        // Picks the lowest free number from 3 up: a lock file opened as 0 moves to 3, for
        // instance. The duplicate exists before reset closes the old number, so the file stays
        // open throughout.
        opened.reset(fcntl(opened.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!opened) {
            return SYS_LOCK_FAILED;
        }
    }
    if (flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? SYS_LOCK_BUSY : SYS_LOCK_FAILED;
    }
    *fd = opened.release();
    // Ownership has passed to the caller; had opened kept the descriptor, closing it here would
    // have dropped the lock.
    return SYS_LOCK_HELD;
}

bool SYS_SetInheritable(int fd, bool inheritable) {
    // The present flags are read first so that only the close-on-exec bit changes.
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) {
        return false;
    }
    return fcntl(fd, F_SETFD, inheritable ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC) == 0;
}
