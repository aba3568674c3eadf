#include "platform/sys_io.h"

#include <unistd.h>

#include <cerrno>

#include "platform/sys_mtd.h"

namespace {

// The loop of every whole transfer; transfer(at, left) moves bytes at offset at.
template <typename Transfer>
SYS_TRANSFER_S TransferAll(size_t n, Transfer transfer) {
    SYS_TRANSFER_S result{0, 0};
    while (result.done < n) {
        // Asks only for the rest: if 4 of 10 bytes came, the next call wants 6 at offset 4.
        const ssize_t moved = transfer(result.done, n - result.done);
        if (moved < 0) {
            // An interrupted call moved nothing, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        // Leaves error at 0, so a short result shows only in done.
        if (moved == 0) {
            break;
        }
        result.done += static_cast<size_t>(moved);
    }
    return result;
}

}  // namespace

SYS_TRANSFER_S SYS_ReadFull(int fd, void* buffer, size_t n) {
    char* bytes = static_cast<char*>(buffer);
    return TransferAll(n, [&](size_t at, size_t left) { return SYS_Read(fd, bytes + at, left); });
}

SYS_TRANSFER_S SYS_ReadFullAt(int fd, void* buffer, size_t n, uint64_t offset) {
    char* bytes = static_cast<char*>(buffer);
    return TransferAll(n, [&](size_t at, size_t left) {
        return pread(fd, bytes + at, left, static_cast<off_t>(offset + at));
    });
}

SYS_TRANSFER_S SYS_WriteFull(int fd, const void* buffer, size_t n) {
    const char* bytes = static_cast<const char*>(buffer);
    return TransferAll(n, [&](size_t at, size_t left) { return SYS_Write(fd, bytes + at, left); });
}

SYS_TRANSFER_S SYS_WriteFullAt(int fd, const void* buffer, size_t n, uint64_t offset) {
    const char* bytes = static_cast<const char*>(buffer);
    return TransferAll(n, [&](size_t at, size_t left) {
        return pwrite(fd, bytes + at, left, static_cast<off_t>(offset + at));
    });
}
