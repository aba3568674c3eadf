// A delta on a NOR recorder (profile 4), whose images the package writer puts on the whole chip
// /dev/mtd0 at their flash offsets with the flashcp applet: the kernel and the program of OLD
// written there by the applet as the writer runs it, the delta rebuilt from the chip into
// /tmp/Program.bin, then NEW's images written from it. (The update program itself is built for
// profile 8, NAND: on NOR the delta's step and the applet run here, in this process, on the
// simulated chip, so the test runs as well under an emulator of the recorder's processor.)
#include "update/delta_update.h"

#include <getopt.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "common/profile.h"
#include "flash/flash_applets.h"
#include "package/package_writer.h"
#include "support/capture.h"
#include "support/mtd_only_root.h"
#include "support/platform_root.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Changed(std::vector<uint8_t> bytes, size_t stride, uint8_t with) {
    for (size_t i = stride / 2; i + 8 < bytes.size(); i += stride) {
        std::memset(bytes.data() + i, with, 8);
    }
    return bytes;
}

// A NOR recorder's flash as devsim lays it out (--compact --flash nor): the whole chip mtd0,
// 64 KiB blocks, the partitions mtd1..mtd7 slices of it, end to end.
const uint32_t kNorBlock = 0x10000;
const uint32_t kNorPartitions[] = {0xC0000, 0x80000, 0x100000, 0x200000, 0x400000, 0x200000, 0x80000};

class NorDelta : public ::testing::Test {
protected:
    void SetUp() override {
        uint32_t chip = 0;
        for (unsigned index = 1; index <= std::size(kNorPartitions); ++index) {
            const uint32_t size = kNorPartitions[index - 1];
            device_.AddNode({index, "nor", size, kNorBlock, 1, 0xFF, static_cast<long>(chip)});
            chip += size;
        }
        device_.AddNode({0, "nor", chip, kNorBlock, 1});
        fs::create_directories(device_ / "tmp");
        sysroot_ = std::make_unique<ScopedPlatformRoot>(device_.path(), "1000");
        ASSERT_EQ(COM_SelectDeviceProfileKey(4, &profile_), 0);
        for (unsigned node : {4u, 5u}) {
            offsets_.push_back(static_cast<uint32_t>(
                std::stoul(ReadFileText(device_ / ("sys/class/mtd/mtd" + std::to_string(node) + "/offset")))));
        }
    }
    void TearDown() override { COM_SelectDeviceProfileKey(8, nullptr); }

    // A package of profile 4 with the kernel and the program at their places on the chip.
    std::string Write(const std::string& name, const std::string& pub, const std::vector<uint8_t>& kernel,
                      const std::vector<uint8_t>& program) const {
        PKG_DESC_S desc;
        desc.strInner = pub;
        desc.strPub = pub;
        desc.boards = {"NVR-N8-NAND"};
        desc.images.push_back(PKG_SlotImage(profile_, PROFILE_SLOT_KERNEL, kernel, offsets_[0]));
        desc.images.push_back(PKG_SlotImage(profile_, PROFILE_SLOT_PROGRAM, program, offsets_[1]));
        const std::string path = work_ / name;
        std::string error;
        EXPECT_EQ(PKG_WriteFile(path, desc, &error), 0) << error;
        return path;
    }
    // The package's kernel and program written onto the chip as the package writer has them
    // written: "flashcp -g OFFSET -l LENGTH -o FLASHOFFSET PACKAGE /dev/mtd0".
    void Flash(const std::string& package) const {
        UPDATE_PACKAGE_S read(&request_);
        std::snprintf(read.localPath.data(), read.localPath.size(), "%s", package.c_str());
        StdoutCapture out;
        ASSERT_EQ(UPDATE_ReadPackageTable(read), 0);
        for (PROFILE_SLOT_E slot : {PROFILE_SLOT_KERNEL, PROFILE_SLOT_PROGRAM}) {
            const FILE_STRUCT_S entry = read.table.Entry(PKG_SlotPosition(profile_, slot));
            std::vector<std::string> words = {"flashcp", "-g", std::to_string(entry.FileOffset), "-l",
                                              std::to_string(entry.FileLength), "-o",
                                              std::to_string(entry.FlashOffset), package, device_ / "dev/mtd0"};
            std::vector<char*> argv;
            for (std::string& word : words) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            optind = 0;  // the applet's getopt starts afresh
            ASSERT_EQ(FLASHCP_Main(static_cast<int>(words.size()), argv.data()), 0) << out.Take();
        }
    }
    std::string Delta(const std::string& oldPackage, const std::string& newPackage) const {
        const std::string delta = work_ / "delta.bin";
        const RunResult made =
            RunProgram({FWPACK_BIN, "delta", oldPackage, newPackage, "-o", delta, "--profile", "4", "--level", "3"});
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return delta;
    }
    // The delta's step of the job, on the delta at path.
    int UseDelta(const std::string& path, UPDATE_PACKAGE_S* package, std::string* console) const {
        std::snprintf(package->localPath.data(), package->localPath.size(), "%s", path.c_str());
        StdoutCapture out;
        int result = UPDATE_ReadPackageTable(*package);
        if (result == 0) {
            result = UPDATE_UseDeltaPackage(*package, compat_.data());
        }
        *console = out.Take();
        return result;
    }

    MtdOnlyRoot device_;
    TempDir work_{"nd"};
    std::unique_ptr<ScopedPlatformRoot> sysroot_;
    const DEVICE_PROFILE_S* profile_ = nullptr;
    std::vector<uint32_t> offsets_;
    UPDATE_PARA_S request_{};
    mutable std::array<char, PKG_COMPAT_LEN + 1> compat_{};
    const std::vector<uint8_t> kernel_ = PatternBytes(150000, 1);
    const std::vector<uint8_t> program_ = PatternBytes(400000, 2);
};

TEST_F(NorDelta, RebuildsFromTheImagesAtTheirPlaceOnTheChip) {
    const std::string oldPackage = Write("old.bin", "B1A21P00", kernel_, program_);
    const std::vector<uint8_t> newKernel = Changed(kernel_, 5000, 0x11);
    const std::vector<uint8_t> newProgram = Changed(program_, 9000, 0x22);
    const std::string newPackage = Write("new.bin", "B1A22P00", newKernel, newProgram);
    Flash(oldPackage);

    UPDATE_PACKAGE_S package(&request_);
    std::string console;
    ASSERT_EQ(UseDelta(Delta(oldPackage, newPackage), &package, &console), 0) << console;
    EXPECT_NE(console.find("2 images patched"), std::string::npos) << console;
    const std::string rebuilt = device_ / "tmp/Program.bin";
    EXPECT_EQ(std::string(package.localPath.data()), rebuilt);
    EXPECT_TRUE(ReadBytes(rebuilt) == ReadBytes(newPackage));
    EXPECT_EQ(std::string(compat_.data()), "NVR-N8-NAND");  // the rebuilt package's list, for the board check
    EXPECT_EQ(std::string(package.head.data()).rfind("B1A22P00$", 0), 0u);

    // From there the writer takes NEW from the rebuilt package, as from any package.
    Flash(rebuilt);
    const std::vector<uint8_t> kernelNode = ReadBytes(device_ / "dev/mtd4");
    const std::vector<uint8_t> programNode = ReadBytes(device_ / "dev/mtd5");
    EXPECT_TRUE(Slice(kernelNode, 0, newKernel.size()) == newKernel);
    EXPECT_TRUE(Slice(programNode, 0, newProgram.size()) == newProgram);
}

TEST_F(NorDelta, AChipHoldingAnotherProgramIsRefused) {
    const std::string oldPackage = Write("old.bin", "B1A21P00", kernel_, program_);
    const std::string newPackage = Write("new.bin", "B1A22P00", Changed(kernel_, 5000, 3), Changed(program_, 9000, 4));
    Flash(Write("other.bin", "B1A21P07", kernel_, Changed(program_, 20000, 5)));
    const std::vector<uint8_t> before = ReadBytes(device_ / "dev/mtd5");

    UPDATE_PACKAGE_S package(&request_);
    std::string console;
    EXPECT_EQ(UseDelta(Delta(oldPackage, newPackage), &package, &console), -1);
    EXPECT_NE(console.find("refused: it needs version B1A21P00 (B1A21P00) installed, and the program image on "
                           "/dev/mtd5 is not that version's"),
              std::string::npos)
        << console;
    EXPECT_FALSE(fs::exists(device_ / "tmp/Program.bin"));
    EXPECT_FALSE(fs::exists(device_ / "tmp/Program.bin.rebuild"));
    EXPECT_TRUE(ReadBytes(device_ / "dev/mtd5") == before);
}

}  // namespace
