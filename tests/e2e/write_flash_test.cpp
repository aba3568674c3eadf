// The image writer: its command lines per flash kind, device role and root file
// system, its retries and its failure results, on a simulated device.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/profile.h"
#include "flash/write_flash.h"
#include "platform/sys_log.h"
#include "support/capture.h"
#include "support/mtd_only_root.h"
#include "support/simulated_device.h"

namespace {

// Stands in for the busybox copies: records its words and ends with the status that
// sim/busybox.<applet> holds (0 when absent).
const char kFakeBusybox[] = R"(#!/bin/sh
root=$(cd "$(dirname "$0")/.." && pwd)
echo "busybox $*" >> "$root/sim/events.log"
status=$(cat "$root/sim/busybox.$1" 2>/dev/null)
exit ${status:-0}
)";

// What one partition holds after the call, compared byte for byte over the whole node.
struct EndState {
    int node = -1;            // -1: no partition is compared (the tools are stand-ins)
    bool holdsImage = false;  // true: the image from the node's start, 0xFF after; false: erased
};

struct WriterCase {
    const char* name;
    uint32_t profile = 8;
    std::vector<std::string> createOptions = {};  // besides --compact
    const char* cmdline = "ramfs";                // root file system word of the kernel command line
    bool package = true;                          // false: single-image mode
    const char* device = "";
    std::vector<std::string> busyboxStatus = {};  // "applet=status"
    std::string file = "";                        // "" for ROOT/tmp/Program.bin
    uint32_t srcOffset = 0;
    uint32_t length = 0;
    uint32_t flashOffset = 0;
    int result = 0;
    std::vector<std::string> log = {};          // log messages in order; ROOT and FILE stand for the paths
    std::vector<std::string> consoleOnly = {};  // console lines that the log does not show
    std::vector<std::string> events = {};       // what the device programs recorded
    bool clearsRuntime = false;
    const char* noEvent = nullptr;  // a device program that must not have run
    EndState flash = {};
    const char* removed = nullptr;  // a program below the device root that is not there
};

void PrintTo(const WriterCase& row, std::ostream* os) { *os << row.name; }

class WriterTest : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override {
        const WriterCase& row = GetParam();
        std::vector<std::string> options = {"--compact"};
        options.insert(options.end(), row.createOptions.begin(), row.createOptions.end());
        root_ = std::make_unique<SimulatedDevice>(options);
        sysroot_ = std::make_unique<ScopedPlatformRoot>(root_->path(), "1000");
        for (const char* tool : {"tmp/busybox", "bin/busybox"}) {
            WriteFileText(*root_ / tool, kFakeBusybox);
            chmod((*root_ / tool).c_str(), 0755);
        }
        for (const std::string& status : row.busyboxStatus) {
            size_t equal = status.find('=');
            WriteFileText(*root_ / ("sim/busybox." + status.substr(0, equal)), status.substr(equal + 1) + "\n");
        }
        WriteFileText(*root_ / "proc/cmdline", std::string("console=ttyAMA0 rootfstype=") + row.cmdline + "\n");
        WriteBytes(*root_ / "tmp/Program.bin", PatternBytes(300000, 1));
        WriteFileText(*root_ / "var/runtime/log/old.log", "old");
        if (row.removed != nullptr) {
            std::filesystem::remove(*root_ / row.removed);
        }
        const DEVICE_PROFILE_S* profile = nullptr;
        ASSERT_EQ(COM_SelectDeviceProfileKey(row.profile, &profile), 0);
        // The nodes another profile writes that a profile-8 device lacks: the NOR chip, the
        // tvconfig partition.
        for (const MtdNodeSpec& node : {MtdNodeSpec{0, "nor", 0x2000000, 0x10000, 1},
                                        MtdNodeSpec{9, "nand", 0x400000, 0x20000, 2048}}) {
            if (!std::filesystem::exists(*root_ / ("dev/mtd" + std::to_string(node.index)))) {
                AddMtdNode(root_->path(), node);
            }
        }
        ASSERT_TRUE(SYS_LogOpen(*root_ / "var/log/update.log"));
    }
    void TearDown() override {
        SYS_LogClose();
        const DEVICE_PROFILE_S* profile = nullptr;
        COM_SelectDeviceProfileKey(8, &profile);
    }
    std::string Paths(std::string text) const {
        // LEN: the length of the NOR copy line that the runner refuses.
        const std::string copy = root_->path() + "/tmp/busybox flashcp -g 0 -l 1000 -o 0 " + File() + " " +
                                 root_->path() + "/dev/mtd0";
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"LEN", std::to_string(copy.size())},
std::pair<std::string, std::string>{"FILE", File()},
                                          std::pair<std::string, std::string>{"ROOT", root_->path()}}) {
            for (size_t at; (at = text.find(name)) != std::string::npos;) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }
    std::string File() const { return GetParam().file.empty() ? *root_ / "tmp/Program.bin" : GetParam().file; }
    // The log's messages without their date, time and module prefix.
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        std::istringstream in(ReadFileText(*root_ / "var/log/update.log"));
        for (std::string line; std::getline(in, line);) {
            messages.push_back(line.substr(line.find(']') + 1));
        }
        return messages;
    }

    std::unique_ptr<SimulatedDevice> root_;
    std::unique_ptr<ScopedPlatformRoot> sysroot_;
};

TEST_P(WriterTest, RunsTheToolsAsTheDeviceRoleAndRootAsk) {
    const WriterCase& row = GetParam();
    const std::string file = File();
    StdoutCapture out;
    int result = row.package ? UPDATE_WriteFlash(row.device, file.c_str(), row.profile == 4 ? 1 : 2, row.srcOffset,
                                                 row.length, row.flashOffset)
                             : UPDATE_WriteImage(row.device, file.c_str(), row.profile == 4 ? 1 : 2, row.srcOffset,
                                                 row.length, row.flashOffset);
    const std::string console = out.Take();
    EXPECT_EQ(result, row.result);

    std::vector<std::string> expected;
    std::string expectedConsole;
    for (const std::string& message : row.log) {
        expected.push_back(Paths(message));
    }
    EXPECT_EQ(LogMessages(), expected);
    for (const std::string& line : row.consoleOnly) {
        EXPECT_NE(console.find(Paths(line)), std::string::npos) << console;
    }
    for (const std::string& message : expected) {
        bool logOnly = message.rfind("Erase flash failed, err=", 0) == 0;
        EXPECT_EQ(console.find(message + "\n") != std::string::npos, !logOnly) << message;
    }
    const std::string events = ReadFileText(*root_ / "sim/events.log");
    for (const std::string& event : row.events) {
        EXPECT_NE(events.find(Paths(event) + "\n"), std::string::npos) << events;
    }
    if (row.noEvent != nullptr) {
        EXPECT_EQ(events.find(row.noEvent), std::string::npos) << events;
    }
    EXPECT_EQ(std::filesystem::exists(*root_ / "var/runtime/log"), !row.clearsRuntime);
    for (const char* marker : {"MTD_PROGRAM\n", "MTD_BOOTLOAD\n"}) {
        bool wanted = false;
        for (const std::string& line : row.consoleOnly) {
            wanted = wanted || line + "\n" == marker;
        }
        EXPECT_EQ(console.find(marker) != std::string::npos, wanted) << marker;
    }
    if (row.flash.node >= 0) {
        const std::vector<uint8_t> actual = ReadBytes(*root_ / ("dev/mtd" + std::to_string(row.flash.node)));
        std::vector<uint8_t> expectedFlash(actual.size(), 0xFF);
        if (row.flash.holdsImage) {
            const std::vector<uint8_t> image = ReadBytes(file);
            ASSERT_LE(size_t{row.srcOffset} + row.length, image.size());
            ASSERT_LE(size_t{row.length}, expectedFlash.size());
            std::copy_n(image.begin() + row.srcOffset, row.length, expectedFlash.begin());
        }
        const auto difference = std::mismatch(actual.begin(), actual.end(), expectedFlash.begin());
        EXPECT_TRUE(difference.first == actual.end())
            << "mtd" << row.flash.node << " differs first at byte " << (difference.first - actual.begin());
    }
}

std::vector<std::string> Repeat(const char* format, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, format, i);
        lines.emplace_back(line);
    }
    return lines;
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const char kBegin5[] = "Begin write flash, mtd:ROOT/dev/mtd5";
const char kErase5[] = "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd5";
const char kPlain5[] = "ROOT/usr/sbin/nandwrite -p ROOT/dev/mtd5 -g 256 -l 200000 -m FILE";
const char kOver[] = "Write flash over.";
const std::string kLongFile = "/tmp/" + std::string(500, 'x');
const std::string kLongWordFile = "/tmp/" + std::string(70, 'y');

INSTANTIATE_TEST_SUITE_P(
    CommandLines, WriterTest,
    ::testing::Values(
        WriterCase{.name = "NorKernel", .profile = 4, .device = "/dev/mtd4", .srcOffset = 256, .length = 1048576,
                   .flashOffset = 13893632,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd4",
                           "ROOT/tmp/busybox flashcp -g 256 -l 1048576 -o 13893632 FILE ROOT/dev/mtd0", kOver}},
        WriterCase{.name = "NorConfigIsOnlyErased", .profile = 4, .cmdline = "jffs2", .device = "/dev/mtd3",
                   .srcOffset = 256, .length = 1000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd3", "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd3",
                           kOver}},
        WriterCase{.name = "NandConfigOnUbiRootClearsTheRuntime", .device = "/dev/mtd3", .srcOffset = 256,
                   .length = 1000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd3", "rm -rf /var/runtime/*."},
                   .clearsRuntime = true,
                   .flash = {.node = 3}},
        WriterCase{.name = "NandConfigOnJffs2IsErased", .cmdline = "jffs2", .device = "/dev/mtd3", .srcOffset = 256,
                   .length = 1000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd3", "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd3",
                           kOver}},
        WriterCase{.name = "NandProgramOnYaffs2", .cmdline = "yaffs2", .device = "/dev/mtd5", .srcOffset = 256,
                   .length = 200000,
                   .log = {kBegin5, kErase5, "ROOT/usr/sbin/nandwrite -o ROOT/dev/mtd5 -g 256 -l 200000 -m FILE",
                           kOver},
                   .consoleOnly = {"MTD_PROGRAM"},
                   .flash = {.node = 5, .holdsImage = true}},
        WriterCase{.name = "NandActivexOnYaffs2LikeTheProgram", .cmdline = "yaffs2", .device = "/dev/mtd6",
                   .srcOffset = 256, .length = 200000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd6", "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd6",
                           "ROOT/usr/sbin/nandwrite -o ROOT/dev/mtd6 -g 256 -l 200000 -m FILE", kOver},
                   .consoleOnly = {"MTD_PROGRAM"},
                   .events = {"nandwrite -o ROOT/dev/mtd6 -g 256 -l 200000 -m FILE -> exit 0"},
                   .flash = {.node = 6, .holdsImage = true}},
        WriterCase{.name = "NandProgramOnJffs2", .cmdline = "jffs2", .device = "/dev/mtd5", .srcOffset = 256,
                   .length = 200000,
                   .log = {kBegin5, kErase5, kPlain5, kOver},
                   .events = {"busybox flash_eraseall ROOT/dev/mtd5",
                              "nandwrite -p ROOT/dev/mtd5 -g 256 -l 200000 -m FILE -> exit 0"},
                   .flash = {.node = 5, .holdsImage = true}},
        WriterCase{.name = "NandBootLoaderOnUbiRoot", .cmdline = "ubifs", .device = "/dev/mtd1", .srcOffset = 256,
                   .length = 200000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd1", "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd1",
                           "ROOT/usr/sbin/nandwrite_mboot -g 256 -l 200000 -m FILE", kOver},
                   .consoleOnly = {"MTD_BOOTLOAD"},
                   .events = {"nandwrite_mboot -g 256 -l 200000 -m FILE -> exit 0"},
                   .flash = {.node = 1, .holdsImage = true}},
        WriterCase{.name = "NandKernelOnSquashfs", .cmdline = "squashfs", .device = "/dev/mtd4", .srcOffset = 256,
                   .length = 200000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd4", "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd4",
                           "ROOT/usr/sbin/nandwrite -p ROOT/dev/mtd4 -g 256 -l 200000 -m FILE", kOver},
                   .flash = {.node = 4, .holdsImage = true}},
        WriterCase{.name = "TvconfigOnUbiRootStoresTheNvramItem", .profile = 6, .cmdline = "ubifs",
                   .device = "/dev/mtd9", .srcOffset = 256, .length = 200000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd9", "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd9",
                           "ROOT/usr/sbin/ubiupdatevol ROOT/dev/ubi0_0 --skip 256 -s 200000 FILE", kOver},
                   .consoleOnly = {"MTD_BOOTLOAD"},
                   .events = {"ubiupdatevol ROOT/dev/ubi0_0 --skip 256 -s 200000 FILE -> exit 0",
                              "nvram set sync_mmap=1"}},
        WriterCase{.name = "TvconfigWithoutTheNvramDriver", .profile = 6, .createOptions = {"--no-nvram"},
                   .cmdline = "ubifs", .device = "/dev/mtd9", .srcOffset = 256, .length = 200000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd9", "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd9",
                           "ROOT/usr/sbin/ubiupdatevol ROOT/dev/ubi0_0 --skip 256 -s 200000 FILE", kOver},
                   .consoleOnly = {"MTD_BOOTLOAD", "open ROOT/dev/hal_nvram failed in SetEnvToFlash at line"}},
        WriterCase{.name = "SingleImageProgramWhateverTheRoot", .package = false, .device = "/dev/mtd5",
                   .length = 200000,
                   .log = {kBegin5, "ROOT/bin/busybox flash_eraseall ROOT/dev/mtd5",
                           "ROOT/usr/sbin/nandwrite -o ROOT/dev/mtd5 -g 0 -l 200000 -m FILE", kOver},
                   .flash = {.node = 5, .holdsImage = true}},
        WriterCase{.name = "SingleImageNorWritesTheDeviceItself", .profile = 4, .package = false,
                   .device = "/dev/mtd4", .length = 300000,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd4",
                           "ROOT/bin/busybox flashcp -g 0 -l 300000 -o 0 FILE ROOT/dev/mtd4", kOver}},
        WriterCase{.name = "NandToolThatAlwaysFails", .createOptions = {"--fail-tool", "nandwrite:always"},
                   .cmdline = "jffs2", .device = "/dev/mtd5", .srcOffset = 256, .length = 200000, .result = -1,
                   .log = Join({{kBegin5, kErase5, kPlain5}, Repeat("NAND flash write failed[%d].", 10),
                                {"NAND flash write final failed."}}),
                   .flash = {.node = 5}},
        WriterCase{.name = "NandToolThatFailsThreeTimes", .createOptions = {"--fail-tool", "nandwrite:3"},
                   .cmdline = "jffs2", .device = "/dev/mtd5", .srcOffset = 256, .length = 200000,
                   .log = Join({{kBegin5, kErase5, kPlain5}, Repeat("NAND flash write failed[%d].", 3), {kOver}}),
                   .flash = {.node = 5, .holdsImage = true}},
        WriterCase{.name = "NorToolThatAlwaysFails", .profile = 4, .device = "/dev/mtd5",
                   .busyboxStatus = {"flashcp=1"}, .length = 1000, .result = -1,
                   .log = Join({{"Begin write flash, mtd:ROOT/dev/mtd5",
                                 "ROOT/tmp/busybox flashcp -g 0 -l 1000 -o 0 FILE ROOT/dev/mtd0"},
                                Repeat("NOR flash write failed[%d] error [1]", 10), {"NOR flash write final failed."}})},
        // Lines the runner would refuse are refused before anything is erased.
        WriterCase{.name = "NorLineTooLongForTheRunner", .profile = 4, .device = "/dev/mtd5", .file = kLongFile,
                   .length = 1000, .result = -1,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd5", "Invalid argument: cmd len LEN",
                           "flashcp command refused, nothing erased or written: "
                           "ROOT/tmp/busybox flashcp -g 0 -l 1000 -o 0 FILE ROOT/dev/mtd0"},
                   .noEvent = "flashcp"},
        WriterCase{.name = "NandPathWordTooLongForTheRunner", .cmdline = "jffs2", .device = "/dev/mtd5",
                   .file = kLongWordFile, .srcOffset = 256, .length = 200000, .result = -1,
                   .log = {kBegin5, "Invalid argument: arg num 8 arg len 75",
                           "nandwrite command refused, nothing erased or written: "
                           "ROOT/usr/sbin/nandwrite -p ROOT/dev/mtd5 -g 256 -l 200000 -m FILE"},
                   .noEvent = "flash_eraseall"},
        WriterCase{.name = "NandPathWithABlank", .cmdline = "jffs2", .device = "/dev/mtd5",
                   .file = "/tmp/fw 2024/Program.bin", .srcOffset = 256, .length = 200000, .result = -1,
                   .log = {kBegin5,
                           "nandwrite command refused, nothing erased or written: "
                           "ROOT/usr/sbin/nandwrite -p ROOT/dev/mtd5 -g 256 -l 200000 -m FILE"},
                   .noEvent = "flash_eraseall"},
        // A program the write would start is known to be there before the erase.
        WriterCase{.name = "NandWriterMissing", .cmdline = "jffs2", .device = "/dev/mtd5", .srcOffset = 256,
                   .length = 200000, .result = -1,
                   .log = {kBegin5, "nandwrite program ROOT/usr/sbin/nandwrite cannot be run (No such file or "
                                    "directory), nothing erased or written"},
                   .noEvent = "flash_eraseall", .removed = "usr/sbin/nandwrite"},
        WriterCase{.name = "SingleImageEraseToolMissing", .package = false, .device = "/dev/mtd5", .length = 200000,
                   .result = -1,
                   .log = {kBegin5, "flash_eraseall program ROOT/bin/busybox cannot be run (No such file or "
                                    "directory), nothing erased or written"},
                   .noEvent = "nandwrite", .removed = "bin/busybox"},
        // An entry of length 0 carries no image: nothing is erased or written.
        WriterCase{.name = "NandEmptyImageIsRefused", .cmdline = "jffs2", .device = "/dev/mtd5", .srcOffset = 256,
                   .length = 0, .result = -1,
                   .log = {kBegin5,
                           "Write flash refused: no image for ROOT/dev/mtd5 (length 0), nothing erased or written."},
                   .noEvent = "flash_eraseall"},
        WriterCase{.name = "NorEmptyImageIsRefused", .profile = 4, .device = "/dev/mtd4", .length = 0, .result = -1,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd4",
                           "Write flash refused: no image for ROOT/dev/mtd4 (length 0), nothing erased or written."},
                   .noEvent = "flashcp"},
        WriterCase{.name = "NandConfigWithoutImageIsStillErased", .cmdline = "jffs2", .device = "/dev/mtd3",
                   .length = 0,
                   .log = {"Begin write flash, mtd:ROOT/dev/mtd3", "ROOT/tmp/busybox flash_eraseall ROOT/dev/mtd3",
                           kOver},
                   .events = {"busybox flash_eraseall ROOT/dev/mtd3"}},
        WriterCase{.name = "NandEraseFailure", .cmdline = "jffs2", .device = "/dev/mtd5",
                   .busyboxStatus = {"flash_eraseall=1"}, .srcOffset = 256, .length = 200000, .result = 1,
                   .log = {kBegin5, kErase5, "Erase flash failed, err=1", "Erase flash failed."},
                   .flash = {.node = 5}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
