// The simulated device's flash and nvram driver, behind the descriptor calls of
// sys_mtd.h. Each call answers false when the descriptor is not an emulated node, and
// the caller then uses the system call.
//
// On a node of the simulated device (a file ROOT/dev/mtdN whose geometry
// ROOT/sys/class/mtd/mtdN describes) the calls are emulated with flash semantics (host
// builds only):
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
