#include "update/slave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "package/package_format.h"
#include "support/capture.h"
#include "update/packet.h"

namespace {

std::vector<std::string> g_written;
std::string g_failDevice;

int RecordingWriter(const char* device, const char*, uint32_t, uint32_t, uint32_t, uint32_t) {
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
};

void PrintTo(const SlaveCase& c, std::ostream* os) { *os << c.name; }

class Slave : public testing::TestWithParam<SlaveCase> {
protected:
    void TearDown() override {
        UPDATE_SelectDeviceProfile(nullptr);
        g_written.clear();
        g_failDevice.clear();
    }
};

TEST_P(Slave, WritesWhatThePassAndTheTableAskFor) {
    const SlaveCase& c = GetParam();
    ASSERT_EQ(UPDATE_SelectDeviceProfileKey(c.profileKey, nullptr), 0);
    g_failDevice = c.failDevice;
    UPDATE_ResetStatus();
    FILE_TABLE_S table;
    UPDATE_PASS_S pass{};
    pass.uiPassMask = c.passMask;
    pass.pszBinFile = "/nonexistent/Program.bin";
    pass.pstFileStruct = &table;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LoadSlaveWith(&pass, RecordingWriter), c.result);
    (void)out.Take();
    EXPECT_EQ(g_written, c.written);
    EXPECT_EQ(UPDATE_GetStatus().iRate, c.lastRate);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, Slave,
    testing::Values(SlaveCase{"profile8_nothing", 8, IMAGE_MASK_ALL, "", 0, {}, 95},
                    SlaveCase{"all_pass_on_slave_board", 3, IMAGE_MASK_ALL, "", 0, {"/dev/mtd10", "/dev/mtd11"}, 95},
                    SlaveCase{"slave_uboot_alone", 7, IMAGE_MASK_SLAVEUBOOT, "", 0, {"/dev/mtd9"}, 95},
                    SlaveCase{
                        "failing_slave_program", 3, IMAGE_MASK_ALL, "/dev/mtd11", 3, {"/dev/mtd10", "/dev/mtd11"}, 90},
                    SlaveCase{"failing_slave_kernel", 3, IMAGE_MASK_UIMAGE, "/dev/mtd10", 3, {"/dev/mtd10"}, 0}),
    [](const testing::TestParamInfo<SlaveCase>& test) { return std::string(test.param.name); });

}  // namespace
