// Descriptor I/O for files and MTD nodes: on the recorder the plain system calls and the
// kernel's MTD ioctls (<mtd/mtd-user.h>). A host build puts the simulated device's flash
// behind the same calls (sim/backend/sim_flash.h). Code that touches flash uses these.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

[[nodiscard]] int SYS_Open(const std::string& path, int flags, mode_t mode = 0);
int SYS_Close(int fd);
[[nodiscard]] ssize_t SYS_Read(int fd, void* buffer, size_t length);
[[nodiscard]] ssize_t SYS_Write(int fd, const void* buffer, size_t length);
[[nodiscard]] off_t SYS_Lseek(int fd, off_t offset, int whence);
// MEMGETINFO, MEMERASE, MEMUNLOCK, MEMGETBADBLOCK, HAL_NVRAM_IOC_SET. Returns what
// ioctl returns (-1 with errno on failure).
[[nodiscard]] int SYS_Ioctl(int fd, unsigned long request, void* argument);
// fstat; an emulated node reports itself as a character device, as on the recorder.
[[nodiscard]] int SYS_Fstat(int fd, struct stat* status);

// Byte offset of an MTD partition on its chip, from /sys/class/mtd/mtdN/offset (under
// the device root when one is set); false when the kernel does not tell.
[[nodiscard]] bool SYS_MtdPartitionOffset(const std::string& device, uint64_t* offset);
