// Whole transfers on a descriptor: a transfer cut short by a signal is retried, and the loop
// goes on until every byte is done, the file ends (reads) or an error stops it. The one
// place for such loops, so a caller only says what a short or failed transfer means to it.
#pragma once
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

struct SYS_TRANSFER_S {
    size_t done;  // bytes transferred
    int error;    // the errno of the transfer that failed; 0 when none did

    bool Whole(size_t n) const { return error == 0 && done == n; }
    // The error a transfer that is not whole stands for: its own, or EIO when it ended short.
    int Cause() const { return error != 0 ? error : EIO; }
};

// Reads until n bytes, the end of the file or an error, through SYS_Read (sys_mtd.h), so an
// MTD node of the simulated device reads as flash.
SYS_TRANSFER_S SYS_ReadFull(int fd, void* buffer, size_t n);
// The same at offset of a file (pread: the file position stays where it was).
SYS_TRANSFER_S SYS_ReadFullAt(int fd, void* buffer, size_t n, uint64_t offset);
// Writes until n bytes or an error, through SYS_Write; a write that takes nothing ends it
// short, without an error.
SYS_TRANSFER_S SYS_WriteFull(int fd, const void* buffer, size_t n);
// The same at offset of a file (pwrite: the file position stays where it was).
SYS_TRANSFER_S SYS_WriteFullAt(int fd, const void* buffer, size_t n, uint64_t offset);
