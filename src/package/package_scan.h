// One read of a package file that feeds every reader that needs its bytes: the checksum,
// and beside it whatever else must see the same bytes (a digest), so a package is read
// once however many things are counted over it.
//
// The bytes come from the file's mapping, 4 MiB at a time, and reach the readers in pieces
// of at most PKG_IO_CHUNK (256 KiB), so that a second reader finds each piece still in the
// processor's cache. A file that cannot be mapped is read with read() through one buffer of
// PKG_IO_CHUNK bytes instead, with the same result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

struct PKG_SCAN_READER_S {
    uint64_t ullFrom = 0;  // the first byte of the file this reader takes
    // The next bytes, in file order, up to the end of the file. After a read error it may be
    // left in the middle of a piece, so it holds nothing that needs releasing.
    std::function<void(const uint8_t* data, size_t length)> take;
};

enum PKG_SCAN_RESULT_E {
    PKG_SCAN_DONE = 0,
    PKG_SCAN_NO_MEMORY,    // the read() buffer could not be allocated
    PKG_SCAN_SEEK_FAILED,  // the read() path could not seek to the first byte
    PKG_SCAN_READ_FAILED,
};

enum PKG_SCAN_WAY_E {
    PKG_SCAN_MAPPED,     // the mapping where the file allows it, else read()
    PKG_SCAN_READ_ONLY,  // read() only (the fall-back path, for tests and benchmarks)
};

// Reads fd from the smallest ullFrom of the readers to the end of the file. The read()
// path moves the file offset, the mapped one does not.
[[nodiscard]] PKG_SCAN_RESULT_E PKG_ScanFile(int fd, std::span<const PKG_SCAN_READER_S> readers,
                                             PKG_SCAN_WAY_E way = PKG_SCAN_MAPPED);
