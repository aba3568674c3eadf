// The image writer with the real flash tools on the simulated flash: the update
// binary's applets as "/tmp/busybox" and the device's NAND tools.
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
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

// Runs UPDATE_WriteFlash against a simulated device and checks what reached the flash files, the
// event list and the simulator's log. A test calls Start first, which builds the device, makes it
// the platform root, installs the busybox script and the source image, selects a profile and opens
// the log. Write then copies 200000 bytes from offset 256 of the image to the named device. The
// profile choice and the log live outside the fixture, so TearDown closes the log and selects
// profile 8 again.
class FlashWriterTest : public ::testing::Test {
protected:
    // With realBusybox the script passes its arguments to the update binary inside the simulated
    // device. Without it the script only exits 0, so an erase reports success while the flash
    // keeps its old bytes.
    void Start(const std::vector<std::string>& options, uint32_t profileKey, bool realBusybox) {
        root_ = std::make_unique<SimulatedDevice>(options);
        sysroot_ = std::make_unique<ScopedPlatformRoot>(root_->path(), "1000");
        // The update binary as the package's multi-call copy, run on the device.
        const std::string busybox = realBusybox ? "#!/bin/sh\nexec '" DEVSIM_BIN "' run '" + root_->path() +
                                                      "' -- '" UPDATE_BIN "' \"$@\"\n"
                                                : std::string("#!/bin/sh\nexit 0\n");
        WriteFileText(*root_ / "tmp/busybox", busybox);
        chmod((*root_ / "tmp/busybox").c_str(), 0755);
        // The image is longer than 256 + 200000 = 200256 bytes, so a copy that ignores the offset
        // or the length differs in the comparisons.
        image_ = PatternBytes(300000, 2);
        WriteBytes(*root_ / "tmp/Program.bin", image_);
        const DEVICE_PROFILE_S* profile = nullptr;
        ASSERT_EQ(COM_SelectDeviceProfileKey(profileKey, &profile), 0);
        ASSERT_TRUE(SYS_LogOpen(*root_ / "var/log/update.log"));
    }
    void TearDown() override {
        SYS_LogClose();
        const DEVICE_PROFILE_S* profile = nullptr;
        COM_SelectDeviceProfileKey(8, &profile);
    }
    int Write(const char* device, uint32_t flashType, uint32_t flashOffset) {
        StdoutCapture out;
        int result = UPDATE_WriteFlash(device, (*root_ / "tmp/Program.bin").c_str(), flashType, 256, 200000, flashOffset);
        (void)out.Take();
        return result;
    }

    std::unique_ptr<SimulatedDevice> root_;
    std::unique_ptr<ScopedPlatformRoot> sysroot_;
    std::vector<uint8_t> image_;
};

constexpr uint32_t kBlock = 0x20000;

TEST_F(FlashWriterTest, NandImageIsErasedThenWrittenAroundABadBlock) {
    Start({"--compact", "--rootfs", "jffs2", "--bad-block", "mtd5:1"}, 8, true);
    const std::vector<uint8_t> old = PatternBytes(0x400000, 3);
    WriteBytes(*root_ / "dev/mtd5", old);
    ASSERT_EQ(Write("/dev/mtd5", 2, 0), 0) << ReadFileText(*root_ / "var/log/update.log");

    const std::vector<uint8_t> flash = ReadBytes(*root_ / "dev/mtd5");
    EXPECT_EQ(Slice(flash, 0, kBlock), Slice(image_, 256, kBlock));
    EXPECT_EQ(Slice(flash, kBlock, kBlock), Slice(old, kBlock, kBlock)) << "the bad block is left alone";
    // Block 0 took 131072 bytes, so the other 200000 - 131072 = 68928 land in block 2. The source
    // goes on at 256 + 131072: skipping the bad block moves the target and drops no image bytes.
    EXPECT_EQ(Slice(flash, 2 * kBlock, 200000 - kBlock), Slice(image_, 256 + kBlock, 200000 - kBlock));
    EXPECT_EQ(Slice(flash, kBlock + 200000, 0x400000 - kBlock - 200000),
              std::vector<uint8_t>(0x400000 - kBlock - 200000, 0xFF))
        << "the last page is padded and the rest stays erased";
    const std::string events = root_->Events();
    EXPECT_NE(events.find("nandwrite -p " + (*root_ / "dev/mtd5") + " -g 256 -l 200000 -m " +
                          (*root_ / "tmp/Program.bin") + " -> exit 0\n"),
              std::string::npos)
        << events;
}

TEST_F(FlashWriterTest, NandFlashThatWasNotErasedIsNotWritten) {
    Start({"--compact", "--rootfs", "jffs2"}, 8, false);
    WriteBytes(*root_ / "dev/mtd4", PatternBytes(0x200000, 4));
    EXPECT_EQ(Write("/dev/mtd4", 2, 0), -1);
    // The count pins ten failed writes at offset 0 before the -1; a change to the number of
    // attempts has to change it too.
    EXPECT_EQ(CountOf(root_->Events(), "(write at 0x00000000 failed: Input/output error)\n"), 10);
    EXPECT_NE(ReadFileText(*root_ / "sim/mtd.log").find("not erased) -> EIO"), std::string::npos);
}

TEST_F(FlashWriterTest, NorImageGoesToTheWholeChipAtItsFlashOffset) {
    Start({"--compact", "--flash", "nor"}, 4, true);
    // Zeros beforehand let the checks below tell erased bytes (0xFF) from untouched ones.
    WriteBytes(*root_ / "dev/mtd4", std::vector<uint8_t>(0x200000, 0x00));
    const uint32_t offset = static_cast<uint32_t>(std::stoul(ReadFileText(*root_ / "sys/class/mtd/mtd4/offset")));
    ASSERT_EQ(Write("/dev/mtd4", 1, offset), 0) << ReadFileText(*root_ / "var/log/update.log");

    const std::vector<uint8_t> flash = ReadBytes(*root_ / "dev/mtd4");
    EXPECT_EQ(Slice(flash, 0, 200000), Slice(image_, 256, 200000));
    const uint32_t erased = 4 * 0x10000;  // the four 64 KiB blocks the copy covers
    // 200000 bytes reach into the fourth block, so 262144 bytes are erased and the last 62144 of
    // them stay 0xFF.
    EXPECT_EQ(Slice(flash, 200000, erased - 200000), std::vector<uint8_t>(erased - 200000, 0xFF));
    EXPECT_EQ(Slice(flash, erased, 0x200000 - erased), std::vector<uint8_t>(0x200000 - erased, 0x00));
}

TEST_F(FlashWriterTest, NorWriteFaultOfAPartitionFailsTheWholeChipWrite) {
    Start({"--compact", "--flash", "nor", "--write-fail", "mtd4:1"}, 4, true);
    const uint32_t offset = static_cast<uint32_t>(std::stoul(ReadFileText(*root_ / "sys/class/mtd/mtd4/offset")));
    EXPECT_NE(Write("/dev/mtd4", 1, offset), 0);
    EXPECT_NE(ReadFileText(*root_ / "sim/mtd.log").find("(write fails) -> EIO"), std::string::npos)
        << ReadFileText(*root_ / "sim/mtd.log");
}

}  // namespace
