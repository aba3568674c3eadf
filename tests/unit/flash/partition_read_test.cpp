// Reading an image back from its partition as the package writer placed it: NAND from the
// partition's start over its bad blocks, NOR at the image's flash offset on the whole chip.
//
//   NAND mtd4, four blocks, block 1 bad:   | image[0, B) | bad (other bytes) | image[B, 2B) | rest |
//   NOR chip mtd0, mtd4 a slice at 1 MiB:  the image at chip offset 1 MiB + one block
#include "flash/partition_read.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/profile.h"
#include "support/mtd_only_root.h"

namespace {

constexpr uint32_t kNandBlock = 0x20000;
constexpr uint32_t kNorBlock = 0x10000;
constexpr uint32_t kNorSlice = 0x100000;

struct ReadCase {
    const char* name;
    uint32_t profile;        // 8 NAND, 4 NOR
    const char* faults;      // of the node the image lies in
    uint32_t length;         // of the image read back
    bool nodeIsFifo;         // a FIFO stands where the node belongs
    bool read;               // the image comes back whole
    const char* why;         // else in the reason
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PartitionRead : public ::testing::TestWithParam<ReadCase> {
protected:
    void TearDown() override { COM_SelectDeviceProfileKey(8, nullptr); }
};

TEST_P(PartitionRead, GivesTheImageAsTheWriterPlacedIt) {
    const ReadCase& c = GetParam();
    MtdOnlyRoot root;
    const bool nor = c.profile == 4;
    const std::vector<uint8_t> image = PatternBytes(c.length, 7);
    uint32_t flashOffset = 0;
    if (nor) {
        root.AddNode({0, "nor", 2 * kNorSlice, kNorBlock, 1});
        root.AddNode({4, "nor", 8 * kNorBlock, kNorBlock, 1, 0xFF, kNorSlice});
        flashOffset = kNorSlice + kNorBlock;
        std::vector<uint8_t> node = root.ReadNode(4);
        std::copy(image.begin(), image.begin() + std::min<size_t>(image.size(), node.size() - kNorBlock),
                  node.begin() + kNorBlock);
        WriteBytes(root.Node(4), node);
    } else {
        root.AddNode({4, "nand", 4 * kNandBlock, kNandBlock, 2048, 0x5A});
        // As the writer placed it: the bad block 1 skipped, when the device has it.
        std::vector<uint8_t> node = root.ReadNode(4);
        const bool badOne = std::string(c.faults).find("bad 1") != std::string::npos;
        for (size_t done = 0, block = 0; done < image.size() && block < 4; ++block) {
            if (badOne && block == 1) {
                continue;
            }
            const size_t chunk = std::min<size_t>(kNandBlock, image.size() - done);
            std::copy(image.begin() + done, image.begin() + done + chunk, node.begin() + block * kNandBlock);
            done += chunk;
        }
        WriteBytes(root.Node(4), node);
    }
    if (*c.faults != '\0') {
        root.SetFaults(4, c.faults);
    }
    if (c.nodeIsFifo) {
        std::filesystem::remove(root.Node(4));
        ASSERT_EQ(mkfifo(root.Node(4).c_str(), 0644), 0);
    }
    ScopedPlatformRoot sysroot(root.path());
    ASSERT_EQ(COM_SelectDeviceProfileKey(c.profile, nullptr), 0);
    std::vector<uint8_t> bytes;
    std::string why;
    const bool read = FLASH_ReadBackImage(PROFILE_SLOT_KERNEL, nor ? FLASH_TYPE_NOR : FLASH_TYPE_NAND, flashOffset,
                                          c.length, &bytes, &why);
    EXPECT_EQ(read, c.read) << why;
    if (c.read) {
        EXPECT_TRUE(bytes == image);
    } else {
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // A read-back changes nothing.
    const std::string log = root.MtdLog();
    EXPECT_EQ(log.find("MEMERASE"), std::string::npos) << log;
    EXPECT_EQ(log.find("write"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Images, PartitionRead,
    ::testing::Values(
        ReadCase{"nand_over_a_bad_block", 8, "bad 1\n", 2 * kNandBlock + 100, false, true, ""},
        ReadCase{"nand_without_bad_blocks", 8, "", 3 * kNandBlock + 5, false, true, ""},
        ReadCase{"nand_without_a_bad_block_query", 8, "badblock-query EOPNOTSUPP\n", kNandBlock + 1, false, true, ""},
        ReadCase{"nand_good_blocks_end_first", 8, "bad 1\n", 3 * kNandBlock + 1, false, false,
                 "ends before the image does"},
        ReadCase{"nand_read_fails", 8, "read-fail 2\n", 3 * kNandBlock, false, false, "cannot read "},
        ReadCase{"nor_at_its_flash_offset", 4, "", 3 * kNorBlock + 9, false, true, ""},
        ReadCase{"nor_chip_ends_first", 4, "", kNorSlice, false, false, "ends before the image does"},
        ReadCase{"node_is_a_fifo", 8, "", 100, true, false, "is not a flash device"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
