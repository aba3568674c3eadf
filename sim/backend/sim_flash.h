// The simulated device's flash and nvram driver, behind the descriptor calls of
// sys_mtd.h. Each call answers false when the descriptor is not an emulated node, and
// the caller then uses the system call.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace simdev {

// Called after a successful open: takes the descriptor over when the path is a node of
// the simulated device. False (nothing to do) otherwise; -1 with errno when the node's
// geometry is unreadable.
int Attach(int fd, const std::string& path, int flags);
void Detach(int fd);

bool Read(int fd, void* buffer, size_t length, ssize_t* result);
bool Write(int fd, const void* buffer, size_t length, ssize_t* result);
bool Lseek(int fd, off_t offset, int whence, off_t* result);
bool Ioctl(int fd, unsigned long request, void* argument, int* result);
bool Fstat(int fd, struct stat* status, int* result);

}  // namespace simdev
