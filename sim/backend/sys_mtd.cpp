/*
 * Offers each descriptor call to the simulated driver first and makes the system call only when
 * the driver answers false. SYS_Open registers the descriptor with the driver and SYS_Close drops
 * it, so a descriptor opened here should also be closed here.
 */
#include "platform/sys_mtd.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/plain_ioctl.h"
#include "sim_flash.h"

int SYS_Open(const std::string& path, int flags, mode_t mode) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        return fd;
    }
    simdev::Detach(fd);  // a number left over from a descriptor closed behind our back
    if (simdev::Attach(fd, path, flags) < 0) {
        // close() may change errno, so the cause left by Attach is kept for the caller.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int SYS_Close(int fd) {
    // Detach comes before close(): once the number is free, another thread's open could receive it
    // and have its new registration removed.
    simdev::Detach(fd);
    return close(fd);
}

ssize_t SYS_Read(int fd, void* buffer, size_t length) {
    ssize_t result = 0;
    if (simdev::Read(fd, buffer, length, &result)) {
        return result;
    }
    return read(fd, buffer, length);
}

ssize_t SYS_Write(int fd, const void* buffer, size_t length) {
    ssize_t result = 0;
    if (simdev::Write(fd, buffer, length, &result)) {
        return result;
    }
    return write(fd, buffer, length);
}

off_t SYS_Lseek(int fd, off_t offset, int whence) {
    off_t result = 0;
    if (simdev::Lseek(fd, offset, whence, &result)) {
        return result;
    }
    return lseek(fd, offset, whence);
}

int SYS_Ioctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    if (simdev::Ioctl(fd, request, argument, &result)) {
        return result;
    }
    return SYS_PlainIoctl(fd, request, argument);
}

int SYS_Fstat(int fd, struct stat* status) {
    int result = 0;
    if (simdev::Fstat(fd, status, &result)) {
        return result;
    }
    return fstat(fd, status);
}
