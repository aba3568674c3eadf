// Descriptor I/O for files and MTD nodes. On the recorder these are the plain system
// calls and the kernel's MTD ioctls (<mtd/mtd-user.h>). On a node of the simulated
// device (a file under the device root whose geometry sys/class/mtd/mtdN describes),
// the same calls are emulated with flash semantics. Code that touches flash uses these.
#pragma once
#include <sys/types.h>

#include <string>

int SYS_Open(const std::string& path, int flags, mode_t mode = 0);
int SYS_Close(int fd);
ssize_t SYS_Read(int fd, void* buffer, size_t length);
ssize_t SYS_Write(int fd, const void* buffer, size_t length);
off_t SYS_Lseek(int fd, off_t offset, int whence);
// MEMGETINFO, MEMERASE, MEMUNLOCK, MEMGETBADBLOCK. Returns what ioctl returns.
int SYS_Ioctl(int fd, unsigned long request, void* argument);
