#include "platform/sys_map.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <mutex>

namespace {

// The guard of the thread that is handing mapped bytes over, if any, with the window it
// hands over. SIGBUS from touching a mapped page goes to the thread that touched it, so the
// handler finds the right one.
struct Guard {
    sigjmp_buf* jump = nullptr;
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
};
thread_local Guard t_guard;
struct sigaction g_earlier {};

void OnBusError(int signal, siginfo_t* info, void* context) {
    (void)signal;
    (void)context;
    const Guard guard = t_guard;
    const auto* at = static_cast<const uint8_t*>(info->si_addr);
    // A page of the window that cannot be read; anything else (an unaligned access on ARM,
    // a fault elsewhere) is no read error and is not taken here.
    if (guard.jump != nullptr && at >= guard.begin && at < guard.end &&
        (info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR)) {
        t_guard = Guard{};
        siglongjmp(*guard.jump, 1);
    }
    // The earlier disposition takes it when the access is made again on return.
    sigaction(SIGBUS, &g_earlier, nullptr);
}

void InstallGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_earlier);
    });
}

// Nothing that needs releasing lives in this frame: a fault jumps out of the middle of it.
int HandOver(const uint8_t* data, size_t length, size_t piece, const SYS_MapTake& take) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        return -1;
    }
    t_guard = Guard{&jump, data, data + length};
    for (size_t done = 0; done < length;) {
        const size_t count = std::min(piece, length - done);
        take(data + done, count);
        done += count;
    }
    t_guard = Guard{};
    return 0;
}

}  // namespace

SYS_MAP_RESULT_E SYS_ReadMapped(int fd, uint64_t from, size_t piece, const SYS_MapTake& take, uint64_t* reached) {
    *reached = from;
    struct stat status {};
    if (piece == 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return SYS_MAP_UNMAPPABLE;
    }
    InstallGuard();
    for (uint64_t at = from;;) {
        if (fstat(fd, &status) != 0) {
            return SYS_MAP_UNMAPPABLE;
        }
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        if (at >= size) {
            *reached = at;
            return SYS_MAP_DONE;
        }
        const uint64_t start = at - at % SYS_MAP_WINDOW;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(SYS_MAP_WINDOW, size - start));
        void* window = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
        if (window == MAP_FAILED) {
            return SYS_MAP_UNMAPPABLE;
        }
        // Read ahead of the counting, as read() would.
        (void)madvise(window, length, MADV_SEQUENTIAL);
        const size_t skip = static_cast<size_t>(at - start);
        const int handed = HandOver(static_cast<const uint8_t*>(window) + skip, length - skip, piece, take);
        munmap(window, length);
        if (handed != 0) {
            errno = EIO;
            return SYS_MAP_READ_ERROR;
        }
        at = start + length;
        *reached = at;
    }
}

UniqueMapping SYS_MapFile(int fd, size_t size) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        return UniqueMapping();
    }
    return UniqueMapping(static_cast<const uint8_t*>(map), size);
}
