#include "package/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const char kCheck[] = "123456789";

TEST(PackageCrc, CheckValues) {
    EXPECT_EQ(FUNC_CountCrc(kCheck, 9, PKG_CRC_INIT), 0x0376E6E7u);
    EXPECT_EQ(PKG_CountCrcBytewise(kCheck, 9, PKG_CRC_INIT), 0x0376E6E7u);
    EXPECT_EQ(FUNC_Crc32(0, kCheck, 9), 0xCBF43926u);
    // Continuing from a partial value gives the value of the whole buffer.
    EXPECT_EQ(FUNC_Crc32(FUNC_Crc32(0, kCheck, 4), kCheck + 4, 5), 0xCBF43926u);
}

// Every length and alignment, from every kind of starting value, gives the value of the
// byte-at-a-time form, on the fast path and on the portable tables.
TEST(PackageCrc, FastPathsEqualBytewise) {
    std::vector<uint8_t> data(70000);
    uint32_t seed = 12345;
    for (uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    const size_t lengths[] = {0,   1,   3,   4,   7,   8,   15,  16,   17,   31,   32,   63,   64,    65,   127,
                              128, 129, 191, 192, 255, 256, 257, 271,  320,  383,  384,  385,  447,   448,  511,
                              512, 513, 577, 639, 640, 1000, 4095, 4096, 4097, 65536, 65549};
    const size_t offsets[] = {0, 1, 2, 3, 5, 7, 8, 13, 16};
    const uint32_t starts[] = {PKG_CRC_INIT, 0, 0x12345678u};
    for (size_t length : lengths) {
        for (size_t offset : offsets) {
            for (uint32_t start : starts) {
                const uint32_t expected = PKG_CountCrcBytewise(data.data() + offset, length, start);
                EXPECT_EQ(FUNC_CountCrc(data.data() + offset, length, start), expected)
                    << "length " << length << " offset " << offset << " start " << start;
                EXPECT_EQ(PKG_CountCrcTables(data.data() + offset, length, start), expected)
                    << "length " << length << " offset " << offset << " start " << start;
            }
        }
    }
}

// A checksum counted chunk by chunk equals the checksum of the whole.
TEST(PackageCrc, ChunksChain) {
    std::vector<uint8_t> data(5000, 0xA5);
    data[17] = 1;
    const uint32_t whole = FUNC_CountCrc(data.data(), data.size(), PKG_CRC_INIT);
    uint32_t running = PKG_CRC_INIT;
    for (size_t at = 0; at < data.size(); at += 333) {
        running = FUNC_CountCrc(data.data() + at, std::min<size_t>(333, data.size() - at), running);
    }
    EXPECT_EQ(running, whole);
}

}  // namespace
