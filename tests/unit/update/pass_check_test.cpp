// What a pass needs before it may erase: entries inside the package and under its
// checksum, images that fit their partitions, NOR images that stay apart.
#include "update/pass_check.h"
#include "update/pass_plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "common/image_type.h"
#include "common/profile.h"
#include "package/package_format.h"
#include "support/capture.h"
#include "support/mtd_only_root.h"

namespace {

struct Image {
    uint32_t position;
    uint32_t offset;
    uint32_t length;
    uint32_t flashOffset;
};

struct PassCase {
    const char* name;
    uint32_t profile;
    std::vector<MtdNodeSpec> nodes;
    std::string faults;  // of mtd5
    uint32_t mask;
    std::vector<Image> images;
    int result;
    const char* message;  // part of what the refusal says
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kBlock = 0x10000;
constexpr uint32_t kNandBlock = 0x20000;
constexpr uint32_t kPackageSize = 0x80000;

// NOR, profile 4: the chip mtd0 with the kernel (mtd4) at 1 MiB and the program (mtd5)
// at 2 MiB, one MiB each.
//     0x000000 .. 0x100000  (boot loader, environment, config)
//     0x100000 .. 0x200000  mtd4 kernel
//     0x200000 .. 0x300000  mtd5 program
const std::vector<MtdNodeSpec> kNor = {{0, "nor", 0x300000, kBlock, 1},
                                       {4, "nor", 0x100000, kBlock, 1, 0xFF, 0x100000},
                                       {5, "nor", 0x100000, kBlock, 1, 0xFF, 0x200000}};
// A chip whose kernel partition, as the kernel reports it, reaches into the program's:
// the images themselves must still not overlap.
const std::vector<MtdNodeSpec> kNorOverlapping = {{0, "nor", 0x300000, kBlock, 1},
                                                  {4, "nor", 0x200000, kBlock, 1, 0xFF, 0x100000},
                                                  {5, "nor", 0x100000, kBlock, 1, 0xFF, 0x200000}};
// The same chip as the kernel does not report it: no offsets, so each slot's place comes
// from its own row of partition table 4 (kernel 0xB0000 .. 0x200000, program 0x200000 ..
// 0x800000).
const std::vector<MtdNodeSpec> kNorWithoutOffsets = {{4, "nor", 0x150000, kBlock, 1},
                                                     {5, "nor", 0x600000, kBlock, 1}};
// NAND, profile 8: the program partition mtd5 of four blocks.
const std::vector<MtdNodeSpec> kNand = {{5, "nand", 4 * kNandBlock, kNandBlock, 2048}};
// NAND, profile 8: the boot loader partition mtd1 of four blocks.
const std::vector<MtdNodeSpec> kNandBoot = {{1, "nand", 4 * kNandBlock, kNandBlock, 2048}};
// Profile 8 finds the custom package at the ActiveX entry's position (5) + 5.
constexpr uint32_t kCustom = 10;

class PassCheck : public ::testing::TestWithParam<PassCase> {
protected:
    void TearDown() override { COM_SelectDeviceProfileKey(8, nullptr); }
};

TEST_P(PassCheck, RefusesWhatCannotBeWrittenWhole) {
    const PassCase& c = GetParam();
    MtdOnlyRoot root;
    for (const MtdNodeSpec& node : c.nodes) {
        root.AddNode(node);
    }
    if (!c.faults.empty()) {
        root.SetFaults(5, c.faults);
    }
    ScopedPlatformRoot sysroot(root.path());
    ASSERT_EQ(COM_SelectDeviceProfileKey(c.profile, nullptr), 0);
    const std::string package = root / "Program.bin";
    WriteBytes(package, std::vector<uint8_t>(kPackageSize, 0));

    constexpr uint32_t kCount = 11;
    PKG_FILE_TABLE_S table;
    table.pstFileStruct.reset(new FILE_STRUCT_S[kCount]());
    table.uiCount = table.uiHeld = kCount;
    table.ullFileSize = kPackageSize;
    for (const Image& image : c.images) {
        table.pstFileStruct[image.position].FileOffset = image.offset;
        table.pstFileStruct[image.position].FileLength = image.length;
        table.pstFileStruct[image.position].FlashOffset = image.flashOffset;
    }
    UPDATE_PARA_S request{};
    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = &request;
    pass.uiPassMask = c.mask;
    pass.pszBinFile = package.c_str();
    pass.pstFileStruct = &table;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckPass(&pass), c.result);
    const std::string console = out.Take();
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_EQ(root.MtdLog().find("MEMERASE"), std::string::npos) << "nothing is erased";
}

constexpr uint32_t kKernelAndProgram = IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM;

INSTANTIATE_TEST_SUITE_P(
    Passes, PassCheck,
    ::testing::Values(
        PassCase{"nor_images_inside_their_partitions", 4, kNor, "", kKernelAndProgram,
                 {{3, 4096, 0x1000, 0x100000}, {4, 0x2000, 0x1000, 0x200000}}, 0, ""},
        PassCase{"nor_kernel_running_into_the_program", 4, kNor, "", kKernelAndProgram,
                 {{3, 4096, 0x1000, 0x1FF800}, {4, 0x2000, 0x1000, 0x200000}}, -1,
                 "image at 0x1ff800 of 4096 bytes does not fit"},
        PassCase{"nor_kernel_over_the_boot_loader", 4, kNor, "", IMAGE_MASK_UIMAGE, {{3, 4096, 0x1000, 0}}, -1,
                 "(0x100000 to 0x200000 on the chip): nothing erased or written"},
        PassCase{"nor_kernel_ending_at_its_partition_end", 4, kNor, "", IMAGE_MASK_UIMAGE,
                 {{3, 4096, kBlock, 0x1F0000}}, 0, ""},
        PassCase{"nor_kernel_one_byte_past_its_partition_end", 4, kNor, "", IMAGE_MASK_UIMAGE,
                 {{3, 4096, kBlock + 1, 0x1F0000}}, -1, "image at 0x1f0000 of 65537 bytes does not fit"},
        // The copy erases whole blocks from the image's offset on, which the driver refuses
        // for an offset inside a block.
        PassCase{"nor_kernel_inside_an_erase_block", 4, kNor, "", IMAGE_MASK_UIMAGE, {{3, 4096, 0x1000, 0x1FF000}},
                 -1, "image at 0x1ff000 does not start an erase block of"},
        PassCase{"nor_program_inside_the_kernels_last_block", 4, kNorOverlapping, "", kKernelAndProgram,
                 {{3, 4096, 0x1000, 0x200000}, {4, 0x2000, 0x1000, 0x201000}}, -1,
                 "image at 0x201000 does not start an erase block of"},
        PassCase{"nor_without_offsets_each_slot_placed_by_its_row", 4, kNorWithoutOffsets, "", kKernelAndProgram,
                 {{3, 4096, 0x1000, 0xB0000}, {4, 0x2000, kBlock, 0x7F0000}}, 0, ""},
        PassCase{"nor_without_offsets_kernel_inside_the_program_row", 4, kNorWithoutOffsets, "", IMAGE_MASK_UIMAGE,
                 {{3, 4096, 0x1000, 0x200000}}, -1, "(0xb0000 to 0x200000 on the chip): nothing erased or written"},
        PassCase{"nor_images_back_to_back", 4, kNorOverlapping, "", kKernelAndProgram,
                 {{3, 4096, kBlock, 0x1F0000}, {4, 0x20000, 0x1000, 0x200000}}, 0, ""},
        PassCase{"nor_images_overlapping_by_one_byte", 4, kNorOverlapping, "", kKernelAndProgram,
                 {{3, 4096, kBlock + 1, 0x1F0000}, {4, 0x20000, 0x1000, 0x200000}}, -1,
                 "images at 0x1f0000 (65537 bytes) and 0x200000 (4096 bytes) overlap on the chip"},
        PassCase{"nor_images_overlapping_each_other", 4, kNorOverlapping, "", kKernelAndProgram,
                 {{3, 4096, 2 * kBlock, 0x1F0000}, {4, 0x30000, 0x1000, 0x200000}}, -1,
                 "images at 0x1f0000 (131072 bytes) and 0x200000 (4096 bytes) overlap on the chip"},
        PassCase{"nor_absent_kernel_is_not_placed", 4, kNor, "", kKernelAndProgram,
                 {{3, 0, 0, 0}, {4, 0x2000, 0x1000, 0x200000}}, 0, ""},
        PassCase{"nand_fits_the_good_blocks", 8, kNand, "bad 1\n", IMAGE_MASK_PROGRAM,
                 {{4, 4096, 3 * kNandBlock, 0}}, 0, ""},
        PassCase{"nand_larger_than_the_good_blocks", 8, kNand, "bad 1\n", IMAGE_MASK_PROGRAM,
                 {{4, 4096, 3 * kNandBlock + 1, 0}}, -1,
                 "(393216 bytes in good blocks): nothing erased or written"},
        PassCase{"nand_larger_than_the_good_blocks_before_a_bad_last_block", 8, kNand, "bad 3\n",
                 IMAGE_MASK_PROGRAM, {{4, 4096, 3 * kNandBlock + 1, 0}}, -1,
                 "(393216 bytes in good blocks): nothing erased or written"},
        PassCase{"entry_outside_the_package", 8, kNand, "", IMAGE_MASK_PROGRAM, {{4, 4096, kPackageSize, 0}}, -1,
                 "is damaged: entry 4 (offset 4096, length 524288) lies outside the package file"},
        PassCase{"entry_below_the_checksum", 8, kNand, "", IMAGE_MASK_PROGRAM, {{4, 2048, 100, 0}}, -1,
                 "starts below offset 4096, outside the package checksum"},
        PassCase{"damaged_update_tool_of_a_self_update", 8, kNand, "", IMAGE_MASK_PROGRAM | IMAGE_MASK_UPDATE,
                 {{4, 4096, 100, 0}, {8, 100, 100, 0}}, -1, "is damaged: entry 8 "},
        // Every pass but a boot loader's unpacks the custom package.
        PassCase{"damaged_custom_package_of_a_program_pass", 8, kNand, "", IMAGE_MASK_PROGRAM,
                 {{4, 4096, 100, 0}, {kCustom, 2048, 100, 0}}, -1,
                 "is damaged: entry 10 (offset 2048, length 100) starts below offset 4096"},
        PassCase{"damaged_custom_package_of_the_all_pass", 8, kNand, "", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE,
                 {{4, 4096, 100, 0}, {kCustom, 2048, 100, 0}}, -1, "is damaged: entry 10 "},
        PassCase{"damaged_custom_package_of_a_config_pass", 8, kNand, "", IMAGE_MASK_CONFIG,
                 {{kCustom, 2048, 100, 0}}, -1, "is damaged: entry 10 "},
        PassCase{"damaged_custom_package_of_a_kernel_pass", 8, kNand, "", IMAGE_MASK_UIMAGE,
                 {{kCustom, 2048, 100, 0}}, -1, "is damaged: entry 10 "},
        PassCase{"damaged_custom_package_of_an_activex_pass", 8, kNand, "", IMAGE_MASK_ACTIVEX,
                 {{kCustom, 2048, 100, 0}}, -1, "is damaged: entry 10 "},
        PassCase{"damaged_custom_package_of_a_tv_config_pass", 8, kNand, "", IMAGE_MASK_TVCONFIG,
                 {{kCustom, 2048, 100, 0}}, -1, "is damaged: entry 10 "},
        PassCase{"damaged_custom_package_is_not_read_by_a_boot_loader_pass", 8, kNandBoot, "",
                 IMAGE_MASK_UBOOT | IMAGE_MASK_UPDATE, {{0, 4096, 100, 0}, {kCustom, 2048, 100, 0}}, 0, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Before the first erase of a pass, every program the pass runs is known to be there: on
// a board with a slave boot loader and a UBI root, the boot loader pass runs
// nandwrite_mboot for the master and nandwrite for the slave, both after /tmp/busybox
// erased their partitions. A missing nandwrite, found only at the slave, would leave the
// pass half done.
struct ToolsCase {
    const char* name;
    const char* spoiled;  // "" or a program below the device root
    bool remove;          // false: left without its execute bits
    int result;
    const char* message;
};
void PrintTo(const ToolsCase& c, std::ostream* os) { *os << c.name; }

class PassTools : public ::testing::TestWithParam<ToolsCase> {
protected:
    void TearDown() override { COM_SelectDeviceProfileKey(8, nullptr); }
};

TEST_P(PassTools, AreKnownToRunBeforeAnythingIsErased) {
    const ToolsCase& c = GetParam();
    MtdOnlyRoot root;
    WriteFileText(root / "proc/cmdline", "console=ttyAMA0 rootfstype=ubifs\n");
    for (const char* program : {"tmp/busybox", "usr/sbin/nandwrite", "usr/sbin/nandwrite_mboot"}) {
        WriteFileText(root / program, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(root / program, std::filesystem::perms::owner_all);
    }
    if (*c.spoiled != '\0') {
        if (c.remove) {
            std::filesystem::remove(root / c.spoiled);
        } else {
            std::filesystem::permissions(root / c.spoiled, std::filesystem::perms::owner_read);
        }
    }
    ScopedPlatformRoot sysroot(root.path());
    const DEVICE_PROFILE_S* profile = nullptr;
    ASSERT_EQ(COM_SelectDeviceProfileKey(7, &profile), 0);
    for (PROFILE_SLOT_E slot : {PROFILE_SLOT_UBOOT, PROFILE_SLOT_UBOOT_SLAVE}) {
        const std::string device = profile->astSlot[slot].pszDevice;
        root.AddNode({static_cast<unsigned>(std::stoul(device.substr(device.find("mtd") + 3))), "nand", 0x100000,
                      0x20000, 2048});
    }
    const std::string package = root / "Program.bin";
    WriteBytes(package, std::vector<uint8_t>(kPackageSize, 0));
    constexpr uint32_t kCount = 16;
    PKG_FILE_TABLE_S table;
    table.pstFileStruct.reset(new FILE_STRUCT_S[kCount]());
    table.uiCount = table.uiHeld = kCount;
    table.ullFileSize = kPackageSize;
    uint32_t offset = 4096;
    for (PROFILE_SLOT_E slot : {PROFILE_SLOT_UBOOT, PROFILE_SLOT_UBOOT_SLAVE}) {
        FILE_STRUCT_S& entry = table.pstFileStruct[profile->astSlot[slot].uiFileIndex];
        entry.FileOffset = offset;
        entry.FileLength = 0x1000;
        offset += 0x1000;
    }
    UPDATE_PARA_S request{};
    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = &request;
    pass.uiPassMask = IMAGE_MASK_UBOOT;
    pass.pszBinFile = package.c_str();
    pass.pstFileStruct = &table;
    ASSERT_EQ(UPDATE_PassImageSlots(pass.uiPassMask),
              (std::vector<PROFILE_SLOT_E>{PROFILE_SLOT_UBOOT, PROFILE_SLOT_UBOOT_SLAVE}));
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckPassTools(&pass), c.result);
    const std::string console = out.Take();
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, PassTools,
    ::testing::Values(
        ToolsCase{"all_in_place", "", true, 0, ""},
        ToolsCase{"slave_writer_missing", "usr/sbin/nandwrite", true, -1,
                  "/usr/sbin/nandwrite cannot be run (No such file or directory), nothing erased or written"},
        ToolsCase{"master_writer_not_executable", "usr/sbin/nandwrite_mboot", false, -1,
                  "nandwrite_mboot program "},
        ToolsCase{"busybox_copy_missing", "tmp/busybox", true, -1, "flash_eraseall program "}),
    [](const auto& test) { return std::string(test.param.name); });

// A count below the positions the device reads that leaves out an entry the file holds
// makes the package damaged: the hidden entry is found in the first record past the count
// as well as in the only one.
struct CountCase {
    const char* name;
    uint32_t count;
    std::vector<Image> images;  // in the file's table, whatever the count says
    int result;
    const char* why;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class RequestCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(RequestCount, RefusesATableThatHidesAnEntry) {
    const CountCase& c = GetParam();
    MtdOnlyRoot root;
    ScopedPlatformRoot sysroot(root.path());
    ASSERT_EQ(COM_SelectDeviceProfileKey(8, nullptr), 0);
    std::vector<uint8_t> bytes(kPackageSize, 0);
    COM_PutLe32(bytes.data() + PKG_COUNT_OFFSET, c.count);
    PKG_FILE_TABLE_S table;
    table.pstFileStruct.reset(new FILE_STRUCT_S[c.count]());
    table.uiCount = table.uiHeld = c.count;
    table.ullFileSize = kPackageSize;
    for (const Image& image : c.images) {
        FILE_STRUCT_S entry{};
        entry.FileOffset = image.offset;
        entry.FileLength = image.length;
        PKG_EncodeEntry(entry, bytes.data() + PKG_TABLE_OFFSET + image.position * PKG_ENTRY_LEN);
        if (image.position < c.count) {
            table.pstFileStruct[image.position] = entry;
        }
    }
    const std::string package = root / "Program.bin";
    WriteBytes(package, bytes);
    UPDATE_PARA_S request{};
    request.usUpdateType = IMAGE_MASK_ALL | IMAGE_MASK_UPDATE;
    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = &request;
    pass.pszBinFile = package.c_str();
    pass.pstFileStruct = &table;
    std::string why;
    EXPECT_EQ(UPDATE_CheckRequest(&pass, &why), c.result);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RequestCount,
    ::testing::Values(
        CountCase{"kernel_in_the_first_record_past_the_count", 3, {{3, 4096, 100, 0}, {4, 4196, 100, 0}}, -1,
                  "its table count 3 leaves out entry 3 (offset 4096, length 100); nothing erased or written"},
        CountCase{"custom_package_the_only_record_past_the_count", 10, {{4, 4096, 100, 0}, {kCustom, 4196, 100, 0}},
                  -1, "its table count 10 leaves out entry 10 (offset 4196, length 100)"},
        CountCase{"only_record_past_the_count_empty", 10, {{4, 4096, 100, 0}}, 0, ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
