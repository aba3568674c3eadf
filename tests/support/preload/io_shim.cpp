// Preloaded into a program under test (LD_PRELOAD), outside the program's own code:
// - IO_SHIM_TRACE=FILE appends "loaded" once, then one line per call of fsync, fdatasync
//   and rename ("fsync PATH", "rename FROM TO", PATH as /proc/self/fd names it), so a test
//   sees what reached the disk before a file took its name;
// - IO_SHIM_SHRINK=SIZE:PATH cuts PATH to SIZE bytes the first time a read of it reaches
//   past SIZE (pread), as another writer would while the program reads the file.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The program's errno stays what its own call leaves it.
class ErrnoKept {
public:
    ErrnoKept() : saved_(errno) {}
    ~ErrnoKept() { errno = saved_; }

private:
    int saved_;
};

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void Trace(const char* what, const char* first, const char* second) {
    const ErrnoKept kept;
    const char* file = getenv("IO_SHIM_TRACE");
    if (file == nullptr) {
        return;
    }
    char line[3 * PATH_MAX];
    const int length = snprintf(line, sizeof line, "%s%s%s%s%s\n", what, *first ? " " : "", first,
                                *second ? " " : "", second);
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0 && length > 0) {
        (void)!write(fd, line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line);
    }
    if (fd >= 0) {
        close(fd);
    }
}

// The path /proc/self/fd gives for fd, or "" for none.
void FdPath(int fd, char* path, size_t size) {
    const ErrnoKept kept;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, size - 1);
    path[length > 0 ? length : 0] = '\0';
}

// Cuts the shrinking file once a read of [offset, offset + count) reaches past its size.
void ShrinkBeforeRead(int fd, long long offset, size_t count) {
    const ErrnoKept kept;
    static bool done = false;
    const char* shrink = getenv("IO_SHIM_SHRINK");
    const char* colon = shrink != nullptr ? strchr(shrink, ':') : nullptr;
    if (done || colon == nullptr) {
        return;
    }
    const long long size = atoll(shrink);
    if (offset + static_cast<long long>(count) <= size) {
        return;
    }
    char wanted[PATH_MAX];
    char path[PATH_MAX];
    if (realpath(colon + 1, wanted) == nullptr) {
        return;
    }
    FdPath(fd, path, sizeof path);
    if (strcmp(path, wanted) == 0) {
        done = true;
        (void)truncate(wanted, static_cast<off_t>(size));
    }
}

__attribute__((constructor)) void Loaded() { Trace("loaded", "", ""); }

}  // namespace

extern "C" {

int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    char path[PATH_MAX];
    FdPath(fd, path, sizeof path);
    Trace("fsync", path, "");
    return real(fd);
}

int fdatasync(int fd) {
    static const auto real = Next<int (*)(int)>("fdatasync");
    char path[PATH_MAX];
    FdPath(fd, path, sizeof path);
    Trace("fdatasync", path, "");
    return real(fd);
}

int rename(const char* from, const char* to) {
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    Trace("rename", from, to);
    return real(from, to);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    ShrinkBeforeRead(fd, offset, count);
    return real(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    ShrinkBeforeRead(fd, offset, count);
    return real(fd, buffer, count, offset);
}

}  // extern "C"
