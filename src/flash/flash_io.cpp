/*
 * Wraps descriptor and memory calls for the flash applets, so that these can run straight through
 * without error branches. The ...OrDie functions pass a failure to FLASH_DieWithMessage, which
 * does not return. The two FUNC_Full functions report to their caller through the count and errno
 * instead.
 */
#include "flash/flash_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys_io.h"
#include "platform/sys_mtd.h"

// Standard output is flushed first so that progress already printed comes before the error line.
// Text beyond 1023 characters is cut. std::exit does not unwind the stack, so destructors of the
// callers' local objects do not run.
void FLASH_DieWithMessage(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fflush(stdout);
    std::fprintf(stderr, "update: %s\n", text);
    std::exit(1);
}

namespace {

// The applets' form of a whole transfer: the count done, or -1 when an error came before
// anything was done; errno tells the error either way.
ssize_t AppletCount(const SYS_TRANSFER_S& transfer) {
    // An error after 4096 of 8192 bytes returns 4096 with errno set, so callers must compare the
    // count with n and not just test for -1. Without an error errno is left alone.
    if (transfer.error != 0) {
        errno = transfer.error;
        if (transfer.done == 0) {
            return -1;
        }
    }
    return static_cast<ssize_t>(transfer.done);
}

}  // namespace

ssize_t FUNC_FullRead(int fd, void* buffer, size_t n) { return AppletCount(SYS_ReadFull(fd, buffer, n)); }

ssize_t FUNC_FullWrite(int fd, const void* buffer, size_t n) { return AppletCount(SYS_WriteFull(fd, buffer, n)); }

int FUNC_OpenOrDie(const char* path, int flags) {
    // The mode matters only if flags contain O_CREAT.
    int fd = SYS_Open(path, flags, 0666);
    if (fd < 0) {
        FLASH_DieWithMessage("can't open '%s' (error %s)", path, std::strerror(errno));
    }
    return fd;
}

off_t FUNC_SeekOrDie(int fd, off_t offset, int whence) {
    off_t at = SYS_Lseek(fd, offset, whence);
    if (at < 0) {
        if (whence == SEEK_SET) {
            FLASH_DieWithMessage("lseek(%lu) (error %s)", static_cast<unsigned long>(offset), std::strerror(errno));
        }
        FLASH_DieWithMessage("lseek (error %s)", std::strerror(errno));
    }
    return at;
}

void FUNC_ReadOrDie(int fd, void* buffer, size_t n) {
    if (n == 0) {
        return;
    }
    // One test covers an error and an early end of file, hence the message without an errno text.
    if (FUNC_FullRead(fd, buffer, n) != static_cast<ssize_t>(n)) {
        FLASH_DieWithMessage("short read");
    }
}

int FUNC_IoctlOrDie(int fd, unsigned long request, void* argument) {
    int result = SYS_Ioctl(fd, request, argument);
    if (result < 0) {
        FLASH_DieWithMessage("ioctl %#x failed (error %s)", static_cast<unsigned>(request), std::strerror(errno));
    }
    return result;
}

void* FUNC_MallocOrDie(size_t n) {
    void* memory = std::malloc(n);
    // malloc(0) may rightly return null, so that is not taken for a lack of memory.
    if (memory == nullptr && n != 0) {
        FLASH_DieWithMessage("out-of-memory");
    }
    return memory;
}
