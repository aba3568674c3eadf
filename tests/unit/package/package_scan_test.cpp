#include "package/package_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/sys_map.h"
#include "platform/unique_fd.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kWindow = SYS_MAP_WINDOW;

struct Got {
    std::vector<uint8_t> bytes;
    size_t largestPiece = 0;
};

PKG_SCAN_READER_S Collect(uint64_t from, Got* got) {
    return {from, [got](const uint8_t* data, size_t length) {
                got->bytes.insert(got->bytes.end(), data, data + length);
                got->largestPiece = std::max(got->largestPiece, length);
            }};
}

struct PassCase {
    const char* name;
    size_t fileSize;
    PKG_SCAN_WAY_E way;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PackagePass : public testing::TestWithParam<PassCase> {};

// Every reader gets exactly its bytes, from its first byte to the end of the file, in pieces
// of at most 256 KiB, across the edges of the mapped windows; the checksum is the one of the
// byte-at-a-time table over the same bytes.
TEST_P(PackagePass, EveryReaderGetsItsBytesOnce) {
    const PassCase& row = GetParam();
    TempDir dir("pp");
    const std::vector<uint8_t> file = PatternBytes(row.fileSize, 7);
    WriteBytes(dir / "Program.bin", file);
    UniqueFd fd(open((dir / "Program.bin").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);

    const uint64_t froms[] = {0, PKG_CRC_OFFSET, kWindow - 3, kWindow + 10};
    std::vector<Got> got(std::size(froms));
    std::vector<PKG_SCAN_READER_S> readers;
    for (size_t i = 0; i < std::size(froms); ++i) {
        readers.push_back(Collect(froms[i], &got[i]));
    }
    ASSERT_EQ(PKG_ScanFile(fd.get(), readers, row.way), PKG_SCAN_DONE);
    for (size_t i = 0; i < std::size(froms); ++i) {
        const size_t from = static_cast<size_t>(std::min<uint64_t>(froms[i], file.size()));
        EXPECT_TRUE(got[i].bytes == std::vector<uint8_t>(file.begin() + static_cast<long>(from), file.end()))
            << "reader from " << froms[i] << ": " << got[i].bytes.size() << " bytes";
        EXPECT_LE(got[i].largestPiece, PKG_IO_CHUNK);
    }

    uint32_t crc = 0;
    ASSERT_EQ(FUNC_CountFileCrc(fd.get(), &crc), 0);
    const size_t covered = std::min(file.size(), PKG_CRC_OFFSET);
    EXPECT_EQ(crc, PKG_CountCrcBytewise(file.data() + covered, file.size() - covered, PKG_CRC_INIT));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PackagePass,
    testing::Values(PassCase{"Empty", 0, PKG_SCAN_MAPPED}, PassCase{"HeadOnly", 4096, PKG_SCAN_MAPPED},
                    PassCase{"OneCoveredByte", 4097, PKG_SCAN_MAPPED},
                    PassCase{"WindowLessOne", kWindow - 1, PKG_SCAN_MAPPED},
                    PassCase{"Window", kWindow, PKG_SCAN_MAPPED},
                    PassCase{"TwoWindowsAndABit", 2 * kWindow + 4097, PKG_SCAN_MAPPED},
                    PassCase{"ReadEmpty", 0, PKG_SCAN_READ_ONLY},
                    PassCase{"ReadTwoWindowsAndABit", 2 * kWindow + 4097, PKG_SCAN_READ_ONLY}),
    [](const testing::TestParamInfo<PassCase>& row) { return std::string(row.param.name); });

// A file cut short while it is counted (another writer, or a USB stick whose pages can no
// longer be read) is a read error of the count, as with read(), not the end of the process.
TEST(PackagePassFault, FileCutShortIsAReadError) {
    TempDir dir("pp");
    const std::string path = dir / "Program.bin";
    WriteBytes(path, PatternBytes(2 * kWindow, 7));
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    size_t taken = 0;
    volatile uint8_t sum = 0;
    const PKG_SCAN_READER_S cutter{PKG_CRC_OFFSET, [&](const uint8_t* data, size_t length) {
                                       if (taken == 0) {
                                           (void)truncate(path.c_str(), PKG_CRC_OFFSET);
                                       }
                                       for (size_t i = 0; i < length; i += 4096) {
                                           sum = static_cast<uint8_t>(sum + data[i]);
                                       }
                                       taken += length;
                                   }};
    EXPECT_EQ(PKG_ScanFile(fd.get(), {&cutter, 1}), PKG_SCAN_READ_FAILED);
    EXPECT_LT(taken, 2 * kWindow - PKG_CRC_OFFSET);
}

// A read error of the count is the checksum test's own: its message, nothing counted.
TEST(PackagePassFault, ReadErrorOfTheCount) {
    TempDir dir("pp");
    UniqueFd notAFile(open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));  // neither mapped nor read
    ASSERT_TRUE(notAFile);
    StdoutCapture out;
    uint32_t crc = 0x1234;
    EXPECT_EQ(FUNC_CountFileCrc(notAFile.get(), &crc), -1);
    EXPECT_EQ(out.Take(), "read head file failed!\n");
    EXPECT_EQ(crc, 0x1234u) << "unchanged after a failure";
}

// The guard is only for the reads of a pass: any other bus error still ends the process (by
// the signal, or by the sanitizer's report of it in a sanitizer build).
bool EndedByTheFault(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

// A pass whose reader touches a page of another file that was cut short, then _Exit(0).
void ReadWithAStrayReader(int fd, const std::string& other) {
    UniqueFd otherFd(open(other.c_str(), O_RDONLY | O_CLOEXEC));
    const auto* elsewhere =
        static_cast<const uint8_t*>(mmap(nullptr, 2 * kWindow, PROT_READ, MAP_SHARED, otherFd.get(), 0));
    (void)truncate(other.c_str(), 0);
    const PKG_SCAN_READER_S stray{0, [elsewhere](const uint8_t*, size_t) {
                                      volatile uint8_t byte = elsewhere[kWindow];
                                      (void)byte;
                                  }};
    (void)PKG_ScanFile(fd, {&stray, 1});
    std::_Exit(0);
}

TEST(PackagePassFault, OtherBusErrorsStillEndTheProcess) {
    TempDir dir("pp");
    const std::string path = dir / "Program.bin";
    WriteBytes(path, PatternBytes(2 * kWindow, 7));
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const PKG_SCAN_READER_S count{0, [](const uint8_t*, size_t) {}};
    ASSERT_EQ(PKG_ScanFile(fd.get(), {&count, 1}), PKG_SCAN_DONE);  // the guard is in place
    EXPECT_EXIT(
        {
            void* map = mmap(nullptr, 2 * kWindow, PROT_READ, MAP_SHARED, fd.get(), 0);
            (void)truncate(path.c_str(), 0);
            volatile uint8_t byte = static_cast<const uint8_t*>(map)[kWindow];
            (void)byte;
            std::_Exit(0);
        },
        EndedByTheFault, "");
    // Nor is a fault of a reader outside the bytes handed to it taken for a read error.
    WriteBytes(path, PatternBytes(2 * kWindow, 7));
    TempDir other("pp");
    WriteBytes(other / "other.bin", PatternBytes(2 * kWindow, 7));
    EXPECT_EXIT(ReadWithAStrayReader(fd.get(), other / "other.bin"), EndedByTheFault, "");
}

// The end is where the file ends when the pass gets there, as with read().
TEST(PackagePassFault, BytesAddedDuringThePassAreRead) {
    TempDir dir("pp");
    const std::string path = dir / "Program.bin";
    const std::vector<uint8_t> first = PatternBytes(kWindow + 100, 7);
    WriteBytes(path, first);
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    Got got;
    bool grown = false;
    const PKG_SCAN_READER_S reader{0, [&](const uint8_t* data, size_t length) {
                                       if (!grown) {
                                           FILE* file = std::fopen(path.c_str(), "ab");
                                           std::fputs("tail", file);
                                           std::fclose(file);
                                           grown = true;
                                       }
                                       got.bytes.insert(got.bytes.end(), data, data + length);
                                   }};
    ASSERT_EQ(PKG_ScanFile(fd.get(), {&reader, 1}), PKG_SCAN_DONE);
    ASSERT_EQ(got.bytes.size(), first.size() + 4);
    EXPECT_EQ(std::string(got.bytes.end() - 4, got.bytes.end()), "tail");
}

}  // namespace
