#include "update/slave.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "package/package_format.h"
#include "support/capture.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"
#include "update/packet.h"

namespace {

std::vector<std::string> g_written;
std::string g_failDevice;

int RecordingWriter(const char* device, const char*, uint32_t, uint32_t, uint32_t, uint32_t) {
    // Noted before the result is decided, so a failing device is part of the expected list too. An
    // empty g_failDevice matches no device.
    g_written.emplace_back(device);
    return g_failDevice == device ? 3 : 0;
}

struct SlaveCase {
    const char* name;
    uint32_t profileKey;
    uint32_t passMask;
    const char* failDevice;
    int result;
    std::vector<std::string> written;
    int lastRate;
    bool slaveImages = true;  // false: the package carries no slave images (length 0)
};

// A table whose slave entries (positions 11 to 13) carry an image each, or none.
PKG_FILE_TABLE_S Table(bool slaveImages) {
    constexpr uint32_t kCount = 15;
    PKG_FILE_TABLE_S table;
    table.pstFileStruct.reset(new FILE_STRUCT_S[kCount]());
    table.uiCount = table.uiHeld = kCount;
    table.ullFileSize = 1 << 20;
    for (uint32_t position = 11; slaveImages && position <= 13; ++position) {
        table.pstFileStruct[position].FileOffset = 4096 + position * 1000;
        table.pstFileStruct[position].FileLength = 1000;
    }
    return table;
}

void PrintTo(const SlaveCase& c, std::ostream* os) { *os << c.name; }

class Slave : public testing::TestWithParam<SlaveCase> {
protected:
    // The pass publishes its progress: in a root of the test's own, never the machine's /tmp.
    void SetUp() override { std::filesystem::create_directories(root_ / "tmp"); }
    void TearDown() override {
        UPDATE_SelectDeviceProfile(nullptr);
        // The globals outlive the test object, and leftover names would show up in the next case's
        // list.
        g_written.clear();
        g_failDevice.clear();
    }

    TempDir root_{"dv"};
    ScopedPlatformRoot sysroot_{root_.path()};
};

TEST_P(Slave, WritesWhatThePassAndTheTableAskFor) {
    const SlaveCase& c = GetParam();
    ASSERT_EQ(COM_SelectDeviceProfileKey(c.profileKey, nullptr), 0);
    g_failDevice = c.failDevice;
    COM_ResetStatus();
    PKG_FILE_TABLE_S table = Table(c.slaveImages);
    UPDATE_PASS_S pass{};
    pass.uiPassMask = c.passMask;
    pass.pszBinFile = "/nonexistent/Program.bin";
    pass.pstFileStruct = &table;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LoadSlaveWith(&pass, RecordingWriter), c.result);
    (void)out.Take();
    EXPECT_EQ(g_written, c.written);
    EXPECT_EQ(COM_GetStatus().iRate, c.lastRate);
}

// On profile 3 the slave kernel goes to mtd10 and then the slave program to mtd11. The rate stays
// 0 if the kernel fails, is 90 if the program fails after it, and reaches 95 on success, even with
// nothing to write.
INSTANTIATE_TEST_SUITE_P(
    Passes, Slave,
    testing::Values(SlaveCase{"profile8_nothing", 8, IMAGE_MASK_ALL, "", 0, {}, 95},
                    SlaveCase{"all_pass_on_slave_board", 3, IMAGE_MASK_ALL, "", 0, {"/dev/mtd10", "/dev/mtd11"}, 95},
                    SlaveCase{"slave_uboot_alone", 7, IMAGE_MASK_SLAVEUBOOT, "", 0, {"/dev/mtd9"}, 95},
                    SlaveCase{
                        "failing_slave_program", 3, IMAGE_MASK_ALL, "/dev/mtd11", 3, {"/dev/mtd10", "/dev/mtd11"}, 90},
                    SlaveCase{"failing_slave_kernel", 3, IMAGE_MASK_UIMAGE, "/dev/mtd10", 3, {"/dev/mtd10"}, 0},
                    // Absent images are never handed to a flash tool.
                    SlaveCase{"all_pass_without_slave_images", 3, IMAGE_MASK_ALL, "", 0, {}, 95, false},
                    SlaveCase{"slave_uboot_absent", 7, IMAGE_MASK_SLAVEUBOOT, "", 0, {}, 95, false}),
    [](const testing::TestParamInfo<SlaveCase>& test) { return std::string(test.param.name); });

}  // namespace
