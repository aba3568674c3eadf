// Reading a file through its mapping, a window at a time, without copying it into a
// buffer first: the counting of a package that sits in the page cache (or on the
// recorder's RAM file system) then costs what the counting costs, not a copy as well.
//
// A mapped page that cannot be read (an I/O error of a USB stick, a file cut short by
// someone else while it is read) raises SIGBUS when it is touched. Here that ends the read
// with SYS_MAP_READ_ERROR, as read() would have reported it, never with the death of the
// process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/unique_fd.h"

// Bytes of the file mapped at one time: the file pages the reader holds stay this few,
// whatever the size of the file.
inline constexpr size_t SYS_MAP_WINDOW = size_t{4} << 20;

enum SYS_MAP_RESULT_E {
    SYS_MAP_DONE = 0,        // every byte up to the end of the file was handed over
    SYS_MAP_READ_ERROR = -1, // a page could not be read (errno EIO)
    SYS_MAP_UNMAPPABLE = 1,  // the file cannot be mapped from *reached on: read it instead
};

// Takes the next length bytes of the file, in file order. It runs with a fault guard:
// after a read error it is left in the middle, so it must hold nothing that needs releasing
// (plain counting over the bytes, no allocation, no lock).
using SYS_MapTake = std::function<void(const uint8_t* data, size_t length)>;

// Hands the bytes of the regular file fd from offset from to its end to take, in pieces of
// at most piece bytes (piece > 0). The end is the file's size as it grows or shrinks
// between windows. The file offset of fd is not used or moved. *reached: the offset up to
// which the bytes were handed over (where a read() fallback goes on after
// SYS_MAP_UNMAPPABLE).
[[nodiscard]] SYS_MAP_RESULT_E SYS_ReadMapped(int fd, uint64_t from, size_t piece, const SYS_MapTake& take,
                                              uint64_t* reached);

// Maps the first size bytes (size > 0) of the regular file fd read-only, as one piece (a
// small file judged as a whole, an archive's directory). Empty with errno set when it cannot
// be mapped. A page that cannot be read raises SIGBUS when touched: only for files whose
// reading is not guarded otherwise.
[[nodiscard]] UniqueMapping SYS_MapFile(int fd, size_t size);
