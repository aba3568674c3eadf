// On the recorder the descriptor calls are the system calls and the kernel's MTD ioctls.
#include "platform/sys_mtd.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/plain_ioctl.h"

int SYS_Open(const std::string& path, int flags, mode_t mode) { return open(path.c_str(), flags | O_CLOEXEC, mode); }

int SYS_Close(int fd) { return close(fd); }

ssize_t SYS_Read(int fd, void* buffer, size_t length) { return read(fd, buffer, length); }

ssize_t SYS_Write(int fd, const void* buffer, size_t length) { return write(fd, buffer, length); }

off_t SYS_Lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

int SYS_Ioctl(int fd, unsigned long request, void* argument) { return SYS_PlainIoctl(fd, request, argument); }

int SYS_Fstat(int fd, struct stat* status) { return fstat(fd, status); }
