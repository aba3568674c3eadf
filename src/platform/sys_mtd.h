// Descriptor I/O for files and MTD nodes. On the recorder these are the plain system
// calls and the kernel's MTD ioctls (<mtd/mtd-user.h>). On a node of the simulated
// device (a file ROOT/dev/mtdN whose geometry ROOT/sys/class/mtd/mtdN describes),
// the same calls are emulated with flash semantics. Code that touches flash uses these.
//
// The emulation (sim/backend/sim_flash.cpp, linked by host builds only):
//   - geometry from sys/class/mtd/mtdN/{type,size,erasesize,writesize[,oobsize]}; a node
//     with an "offset" file is a slice of the whole chip (the node without one, mtd0),
//     and the chip's I/O lands in the slices' files;
//   - MEMERASE sets whole blocks to 0xFF and refuses unaligned or out-of-range requests
//     with EINVAL; a NOR write only clears bits; a NAND write must be page-aligned and
//     fails with EIO on a page that is not erased;
//   - faults from ROOT/sim/faults/mtdN, one per line:
//         bad BLOCK                bad block: the query answers 1, erase and write fail (EIO)
//         erase-fail BLOCK         erasing this block fails with EIO
//         read-fail BLOCK          reading from this block fails with EIO
//         write-fail BLOCK         writing into this block fails with EIO
//         seek ERRNO               every seek fails
//         stuck OFFSET MASK        these bits of the byte stay 0 after an erase
//         badblock-query ERRNO     MEMGETBADBLOCK fails (e.g. EOPNOTSUPP)
//         unlock ERRNO             MEMUNLOCK fails (e.g. EIO)
//   - every request and every refused write is recorded in ROOT/sim/mtd.log, but for a
//     bad-block query answered "good" (one per block of every erase).
// The nvram driver ROOT/dev/hal_nvram is emulated too (sys_nvram.h). Outside the device
// root nothing is emulated: a regular file answers MEMGETINFO with ENOTTY. Only a regular
// file at ROOT/dev/mtdN is a node: a directory or a FIFO there is what it is, as on the
// recorder.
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
