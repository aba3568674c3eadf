#include "package/package_scan.h"

#include <algorithm>
#include <memory>
#include <new>

#include "package/package_format.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_map.h"
#include "platform/sys_mtd.h"

namespace {

// Hands the piece of the file at offset at to every reader that wants some of it.
void Feed(std::span<const PKG_SCAN_READER_S> readers, uint64_t at, const uint8_t* data, size_t length) {
    const uint64_t end = at + length;
    for (const PKG_SCAN_READER_S& reader : readers) {
        if (reader.ullFrom < end) {
            const uint64_t skip = reader.ullFrom > at ? reader.ullFrom - at : 0;
            reader.take(data + skip, static_cast<size_t>(length - skip));
        }
    }
}

PKG_SCAN_RESULT_E ReadFrom(int fd, uint64_t at, std::span<const PKG_SCAN_READER_S> readers) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[PKG_IO_CHUNK]());
    if (!buffer) {
        return PKG_SCAN_NO_MEMORY;
    }
    if (SYS_Lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
        return PKG_SCAN_SEEK_FAILED;
    }
    SYS_AdviseSequential(fd, at);
    for (;;) {
        const SYS_TRANSFER_S got = SYS_ReadFull(fd, buffer.get(), PKG_IO_CHUNK);
        if (got.done > 0) {
            Feed(readers, at, buffer.get(), got.done);
            at += got.done;
        }
        if (got.error != 0) {
            return PKG_SCAN_READ_FAILED;
        }
        if (got.done < PKG_IO_CHUNK) {
            return PKG_SCAN_DONE;
        }
    }
}

}  // namespace

PKG_SCAN_RESULT_E PKG_ScanFile(int fd, std::span<const PKG_SCAN_READER_S> readers, PKG_SCAN_WAY_E way) {
    uint64_t from = UINT64_MAX;
    for (const PKG_SCAN_READER_S& reader : readers) {
        from = std::min(from, reader.ullFrom);
    }
    if (readers.empty()) {
        return PKG_SCAN_DONE;
    }
    uint64_t reached = from;
    if (way == PKG_SCAN_MAPPED) {
        const SYS_MAP_RESULT_E mapped = SYS_ReadMapped(
            fd, from, PKG_IO_CHUNK,
            [readers, at = from](const uint8_t* data, size_t length) mutable {
                Feed(readers, at, data, length);
                at += length;
            },
            &reached);
        if (mapped == SYS_MAP_DONE) {
            return PKG_SCAN_DONE;
        }
        if (mapped == SYS_MAP_READ_ERROR) {
            return PKG_SCAN_READ_FAILED;
        }
    }
    return ReadFrom(fd, reached, readers);
}
