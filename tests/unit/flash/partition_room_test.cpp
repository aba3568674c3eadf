// The room of one image written from its partition's start (the direct update): NAND
// within the good blocks, NOR within the partition, and a node that is no flash device.
#include "flash/partition_room.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/profile.h"
#include "support/capture.h"
#include "support/mtd_only_root.h"

namespace {

constexpr uint32_t kNandBlock = 0x20000;
constexpr uint32_t kNorBlock = 0x10000;

struct RoomCase {
    const char* name;
    uint32_t profile;      // 8 NAND, 4 NOR
    MtdNodeSpec node;      // the kernel partition mtd4
    const char* faults;    // of mtd4
    const char* replaced;  // "" or what stands at dev/mtd4 instead: "fifo", "folder"
    uint32_t length;
    int result;
    const char* message;
};
void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class PartitionRoom : public ::testing::TestWithParam<RoomCase> {
protected:
    void TearDown() override { COM_SelectDeviceProfileKey(8, nullptr); }
};

TEST_P(PartitionRoom, IsJudgedBeforeAnythingIsErased) {
    const RoomCase& c = GetParam();
    MtdOnlyRoot root;
    root.AddNode(c.node);
    if (*c.faults != '\0') {
        root.SetFaults(4, c.faults);
    }
    if (std::string(c.replaced) != "") {
        std::filesystem::remove(root.Node(4));
        if (std::string(c.replaced) == "fifo") {
            ASSERT_EQ(mkfifo(root.Node(4).c_str(), 0644), 0);
        } else {
            std::filesystem::create_directory(root.Node(4));
        }
    }
    ScopedPlatformRoot sysroot(root.path());
    ASSERT_EQ(COM_SelectDeviceProfileKey(c.profile, nullptr), 0);
    const uint32_t flashType = c.profile == 4 ? FLASH_TYPE_NOR : FLASH_TYPE_NAND;
    StdoutCapture out;
    EXPECT_EQ(FLASH_CheckPartitionRoom(PROFILE_SLOT_KERNEL, flashType, c.length), c.result);
    const std::string console = out.Take();
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_EQ(root.MtdLog().find("MEMERASE"), std::string::npos);
}

const MtdNodeSpec kNand = {4, "nand", 4 * kNandBlock, kNandBlock, 2048};
// A NOR partition of four blocks at 1 MiB on its chip: the image goes to its own start.
const MtdNodeSpec kNor = {4, "nor", 4 * kNorBlock, kNorBlock, 1, 0xFF, 0x100000};

INSTANTIATE_TEST_SUITE_P(
    Images, PartitionRoom,
    ::testing::Values(
        RoomCase{"nand_filling_the_partition", 8, kNand, "", "", 4 * kNandBlock, 0, ""},
        RoomCase{"nand_one_byte_too_many", 8, kNand, "", "", 4 * kNandBlock + 1, -1,
                 "image of 524289 bytes does not fit "},
        RoomCase{"nand_less_a_bad_block", 8, kNand, "bad 2\n", "", 3 * kNandBlock + 1, -1,
                 "(393216 bytes in good blocks): nothing erased or written"},
        // The last block is counted like any other: missing it, the image would pass here
        // and run out of good blocks in the middle of the write.
        RoomCase{"nand_last_block_bad_filling_the_good_blocks", 8, kNand, "bad 3\n", "", 3 * kNandBlock, 0, ""},
        RoomCase{"nand_last_block_bad_one_byte_too_many", 8, kNand, "bad 3\n", "", 3 * kNandBlock + 1, -1,
                 "(393216 bytes in good blocks): nothing erased or written"},
        RoomCase{"nor_filling_the_partition", 4, kNor, "", "", 4 * kNorBlock, 0, ""},
        RoomCase{"nor_one_byte_too_many", 4, kNor, "", "", 4 * kNorBlock + 1, -1,
                 "/dev/mtd4 (262144 bytes): nothing erased or written"},
        RoomCase{"node_is_a_fifo", 8, kNand, "", "fifo", 1, -1, "/dev/mtd4 is not a flash device"},
        RoomCase{"node_is_a_folder", 8, kNand, "", "folder", 1, -1, "/dev/mtd4 is not a flash device"}),
    [](const auto& test) { return std::string(test.param.name); });

// The same rule on a host, from a profile's partition table: NAND within the partition's
// size, NOR within its place on the chip and from the start of an erase block; a row the
// table leaves empty cannot be judged there.
struct TableRoomCase {
    const char* name;
    uint32_t profile;
    PROFILE_SLOT_E slot;
    uint32_t length;
    uint32_t flashOffset;
    FLASH_ROOM_E result;
    const char* why;
};
void PrintTo(const TableRoomCase& c, std::ostream* os) { *os << c.name; }

class TableRoom : public ::testing::TestWithParam<TableRoomCase> {};

TEST_P(TableRoom, FollowsTheDevicesRule) {
    const TableRoomCase& c = GetParam();
    const DEVICE_PROFILE_S* profile = UPDATE_FindProfile(c.profile)->pstProfile;
    std::string why;
    EXPECT_EQ(FLASH_JudgeProfileRoom(profile, UPDATE_FindPartTable(c.profile)->pstTable, c.slot, c.length,
                                     c.flashOffset, &why),
              c.result);
    EXPECT_EQ(why, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TableRoom,
    ::testing::Values(
        TableRoomCase{"NandPartitionFull", 8, PROFILE_SLOT_KERNEL, 0x800000, 0, FLASH_ROOM_FITS, ""},
        TableRoomCase{"NandOneByteTooMany", 8, PROFILE_SLOT_KERNEL, 0x800001, 0, FLASH_ROOM_TOO_SMALL,
                      "does not fit partition \"kernel\" (8388608 bytes)"},
        TableRoomCase{"NorAtThePartitionsStart", 3, PROFILE_SLOT_KERNEL, 0x300000, 0x270000, FLASH_ROOM_FITS, ""},
        TableRoomCase{"NorPastThePartitionsEnd", 3, PROFILE_SLOT_KERNEL, 0x300001, 0x270000, FLASH_ROOM_TOO_SMALL,
                      "at 0x270000 does not fit partition \"kernel\" (0x270000 to 0x570000 on the chip)"},
        TableRoomCase{"NorInsideABlock", 3, PROFILE_SLOT_KERNEL, 0x1000, 0x270100, FLASH_ROOM_TOO_SMALL,
                      "at 0x270100 does not start an erase block of partition \"kernel\" (blocks of 65536 bytes)"},
        TableRoomCase{"RowTheTableLeavesEmpty", 4, PROFILE_SLOT_ACTIVEX, 0x1000, 0, FLASH_ROOM_UNKNOWN, ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
