/*
 * Remembers, in process memory, the figures counted over package files, so that a later check can
 * look them up. Noting and finding both pass through Identify, which refuses a file that fails the
 * ownership check; such a file is neither stored nor matched. Device and inode say which file it
 * is, size and times whether it is unchanged.
 */
#include "package/checked_file.h"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/sys_fs.h"
#include "platform/sys_mtd.h"

namespace {

struct Noted {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
    PKG_COUNTED_S counted;
};

// Guards g_noted; Identify runs before the lock is taken, so no file access happens under it.
std::mutex g_notedMutex;
std::vector<Noted> g_noted;

bool SameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The file's identity, when it is one no one else can change.
bool Identify(int fd, const char* path, Noted* file) {
    struct stat status {};
    if (!SYS_CheckOwnFile(fd, path, SYS_ANY_NAMES, nullptr) || SYS_Fstat(fd, &status) != 0) {
        return false;
    }
    file->device = status.st_dev;
    file->inode = status.st_ino;
    file->size = status.st_size;
    file->modified = status.st_mtim;
    // The change time also moves when a file is rewritten and its modification time set back.
    file->changed = status.st_ctim;
    return true;
}

}  // namespace

void PKG_NoteCounted(int fd, const char* path, const PKG_COUNTED_S& counted) {
    Noted file{};
    if (!Identify(fd, path, &file)) {
        return;
    }
    file.counted = counted;
    std::lock_guard<std::mutex> lock(g_notedMutex);
    // Size and times are left out on purpose: an outdated record of the same file must go too,
    // which keeps one record per file.
    std::erase_if(g_noted, [&](const Noted& other) { return other.device == file.device && other.inode == file.inode; });
    g_noted.push_back(file);
}

bool PKG_FindCounted(int fd, const char* path, PKG_COUNTED_S* counted) {
    Noted file{};
    if (!Identify(fd, path, &file)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_notedMutex);
    for (const Noted& other : g_noted) {
        if (other.device == file.device && other.inode == file.inode && other.size == file.size &&
            SameTime(other.modified, file.modified) && SameTime(other.changed, file.changed)) {
            *counted = other.counted;
            return true;
        }
    }
    // On a miss *counted is left untouched.
    return false;
}

void PKG_ForgetCounted() {
    std::lock_guard<std::mutex> lock(g_notedMutex);
    g_noted.clear();
}
