// Runs inside the test VM: every package checksum path this processor offers must count what
// the byte-at-a-time table counts, over lengths around the block sizes of the folding loops
// and at every start alignment; then one line per path with its speed over an update-sized
// buffer, the chosen one marked. Speeds under emulation only compare the paths with each other.
// Usage: vm_crcspeed   (exit 1 when a path counts differently)
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "package/crc.h"

namespace {

std::vector<uint8_t> Pattern(size_t length) {
    std::vector<uint8_t> data(length);
    uint32_t seed = 7;
    for (uint8_t& byte : data) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return data;
}

double Now() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

bool CountsAsTheTable(const PKG_CRC_PATH_S& path, const std::vector<uint8_t>& data) {
    static const size_t kLengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 1000, 4096, 65537};
    for (size_t start = 0; start < 16; ++start) {
        for (size_t length : kLengths) {
            const uint8_t* at = data.data() + start;
            const uint32_t want = PKG_CountCrcBytewise(at, length, PKG_CRC_INIT);
            const uint32_t got = path.count(at, length, PKG_CRC_INIT);
            if (got != want) {
                std::printf("checksum path %s: 0x%08x over %zu bytes at alignment %zu, the table gives 0x%08x\n",
                            path.name, got, length, start, want);
                return false;
            }
        }
    }
    return true;
}

// Megabytes a second over the buffer, counted for at least a quarter of a second.
double Speed(const PKG_CRC_PATH_S& path, const std::vector<uint8_t>& data) {
    const double start = Now();
    double elapsed = 0;
    size_t rounds = 0;
    volatile uint32_t sink = 0;
    do {
        sink = sink ^ path.count(data.data(), data.size(), PKG_CRC_INIT);
        ++rounds;
        elapsed = Now() - start;
    } while (elapsed < 0.25);
    return static_cast<double>(rounds * data.size()) / elapsed / 1e6;
}

}  // namespace

int main() {
    const std::vector<uint8_t> small = Pattern(65537 + 16);
    const std::vector<uint8_t> large = Pattern(size_t{4} << 20);
    bool ok = true;
    for (const PKG_CRC_PATH_S& path : PKG_CrcPaths()) {
        if (!path.available) {
            std::printf("checksum path %s: not offered by this processor\n", path.name);
            continue;
        }
        if (!CountsAsTheTable(path, small)) {
            ok = false;
            continue;
        }
        std::printf("checksum path %s%s: %.1f MB/s\n", path.name,
                    std::strcmp(path.name, PKG_CrcPathName()) == 0 ? " (chosen)" : "", Speed(path, large));
    }
    return ok ? 0 : 1;
}
