#include "package/crc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/crc32.h"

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
// byte-at-a-time form, on every path this processor offers (under qemu-arm -cpu max, the ARM
// folding path too) and on the portable tables.
TEST(PackageCrc, EveryPathEqualsBytewise) {
    std::vector<uint8_t> data(70000);
    uint32_t seed = 12345;
    for (uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    const size_t lengths[] = {0,    1,    3,    4,    7,    8,    15,   16,   17,    31,    32,   63,  64,  65,
                              127,  128,  129,  191,  192,  255,  256,  257,  271,   320,   383,  384, 385, 447,
                              448,  511,  512,  513,  577,  639,  640,  767,  768,   769,   1000, 1023, 1024, 1025,
                              1279, 1280, 1536, 4095, 4096, 4097, 8191, 65536, 65549};
    const size_t offsets[] = {0, 1, 2, 3, 5, 7, 8, 13, 16, 31};
    const uint32_t starts[] = {PKG_CRC_INIT, 0, 0x12345678u};
    std::vector<PKG_CRC_PATH_S> paths;
    for (const PKG_CRC_PATH_S& path : PKG_CrcPaths()) {
        if (path.available) {
            paths.push_back(path);
        }
    }
    paths.push_back({"FUNC_CountCrc", true, FUNC_CountCrc});
    paths.push_back({"PKG_CountCrcTables", true, PKG_CountCrcTables});
    for (const PKG_CRC_PATH_S& path : paths) {
        SCOPED_TRACE(path.name);
        int wrong = 0;
        for (size_t length : lengths) {
            for (size_t offset : offsets) {
                for (uint32_t start : starts) {
                    const uint32_t expected = PKG_CountCrcBytewise(data.data() + offset, length, start);
                    const uint32_t got = path.count(data.data() + offset, length, start);
                    if (got != expected && ++wrong <= 5) {
                        ADD_FAILURE() << "length " << length << " offset " << offset << " start " << start;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// FUNC_CountCrc takes the best path the processor offers.
TEST(PackageCrc, TheBestOfferedPathIsUsed) {
    const char* best = nullptr;
    for (const PKG_CRC_PATH_S& path : PKG_CrcPaths()) {
        if (path.available) {
            best = path.name;
            break;
        }
    }
    ASSERT_NE(best, nullptr);
    EXPECT_STREQ(PKG_CrcPathName(), best);
    std::printf("package checksum path: %s\n", PKG_CrcPathName());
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
