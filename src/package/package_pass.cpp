/*
 * Reads an open file once, from the lowest offset asked for, and hands each piece to the readers
 * whose range it reaches. PKG_ReadPass tries the mapping first and lets ReadFrom take over with
 * read() when the mapping neither finishes nor reports a read error. Both ways go through Feed,
 * which trims a piece to the reader's start, so a reader sees consecutive bytes whichever way
 * supplied them.
 */
#include "package/package_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "package/package_format.h"
#include "platform/sys_map.h"

namespace {

// Hands the piece of the file at offset at to every reader that wants some of it.
void Feed(std::span<const PKG_PASS_READER_S> readers, uint64_t at, const uint8_t* data, size_t length) {
    const uint64_t end = at + length;
    for (const PKG_PASS_READER_S& reader : readers) {
        if (reader.ullFrom < end) {
            // For a piece at 0 and a reader that starts at 4096, skip is 4096; for later pieces it
            // is 0.
            const uint64_t skip = reader.ullFrom > at ? reader.ullFrom - at : 0;
            reader.take(data + skip, static_cast<size_t>(length - skip));
        }
    }
}

PKG_PASS_RESULT_E ReadFrom(int fd, uint64_t at, std::span<const PKG_PASS_READER_S> readers) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[PKG_IO_CHUNK]());
    if (!buffer) {
        return PKG_PASS_NO_MEMORY;
    }
    if (lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
        return PKG_PASS_SEEK_FAILED;
    }
    (void)posix_fadvise(fd, static_cast<off_t>(at), 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t n = read(fd, buffer.get(), PKG_IO_CHUNK);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return PKG_PASS_READ_FAILED;
        }
        if (n == 0) {
            return PKG_PASS_DONE;
        }
        Feed(readers, at, buffer.get(), static_cast<size_t>(n));
        // Moves by the bytes received, so after a short read the next piece still carries its true
        // offset.
        at += static_cast<uint64_t>(n);
    }
}

}  // namespace

PKG_PASS_RESULT_E PKG_ReadPass(int fd, std::span<const PKG_PASS_READER_S> readers, PKG_PASS_WAY_E way) {
    uint64_t from = UINT64_MAX;
    for (const PKG_PASS_READER_S& reader : readers) {
        from = std::min(from, reader.ullFrom);
    }
    if (readers.empty()) {
        return PKG_PASS_DONE;
    }
    uint64_t reached = from;
    if (way == PKG_PASS_MAPPED) {
        const SYS_MAP_RESULT_E mapped = SYS_ReadMapped(
            fd, from, PKG_IO_CHUNK,
            [readers, at = from](const uint8_t* data, size_t length) mutable {
                Feed(readers, at, data, length);
                at += length;
            },
            &reached);
        if (mapped == SYS_MAP_DONE) {
            return PKG_PASS_DONE;
        }
        if (mapped == SYS_MAP_READ_ERROR) {
            return PKG_PASS_READ_FAILED;
        }
    }
    // Goes on at reached, which started as from, so that bytes already fed from the mapping are
    // not fed twice.
    return ReadFrom(fd, reached, readers);
}
