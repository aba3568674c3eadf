// MTD preparation: stopping the jffs2 collectors and unlocking a NOR chip.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "common/profile.h"
#include "flash/mtd_prep.h"
#include "platform/sys_log.h"
#include "platform/sys_process.h"
#include "support/capture.h"
#include "support/mtd_only_root.h"
#include "support/shell.h"

namespace {

class MtdPrepTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shell lines are only recorded: nothing is killed on the host.
        ASSERT_TRUE(SYS_LogOpen(root_ / "update.log"));
    }
    // Closes the log while root_, which holds its file, still exists; members are destroyed after
    // TearDown.
    void TearDown() override { SYS_LogClose(); }
    std::string Log() const { return ReadFileText(root_ / "update.log"); }
    std::string Shell() const { return ReadFileText(shell_.log()); }

    MtdOnlyRoot root_;
    ScopedPlatformRoot sysroot_{root_.path()};
    ScopedShell shell_{root_.path()};
};

// Twelve partitions reach the two-digit numbers mtd10 and mtd11, and comparing the whole shell
// record fixes the order and rules out any further command.
TEST_F(MtdPrepTest, StopsTheCollectorOfEveryPartitionInOrder) {
    std::string table = "dev:    size   erasesize  name\n";
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        table += "mtd" + std::to_string(i) + ": 00100000 00020000 \"part" + std::to_string(i) + "\"\n";
        expected += "killall -9 jffs2_gcd_mtd" + std::to_string(i) + "\n";
    }
    WriteFileText(root_ / "proc/mtd", table);
    EXPECT_EQ(FUNC_CountMtd(), 12);
    StdoutCapture out;
    UPDATE_KillJffs2Gc();
    const std::string console = out.Take();
    EXPECT_EQ(Shell(), expected);
    EXPECT_EQ(CountOf(Log(), "kill cmd killall -9 jffs2_gcd_mtd"), 12);
    EXPECT_NE(console.find("kill cmd killall -9 jffs2_gcd_mtd11\n"), std::string::npos);
}

TEST_F(MtdPrepTest, WithoutAPartitionListNothingIsKilled) {
    StdoutCapture out;
    UPDATE_KillJffs2Gc();
    (void)out.Take();
    EXPECT_EQ(CountOf(Log(), "Failed to open No such file or directory\n"), 1);
    // One line end in the whole log means that the failed open is reported once and nothing else
    // is logged.
    EXPECT_EQ(CountOf(Log(), "\n"), 1);
    EXPECT_EQ(Shell(), "");
}

// A row describes the chip and the expected traces; ROOT in the log text stands for the device
// root's path, which is known only at run time.
struct UnlockCase {
    const char* name;
    uint32_t profile;
    bool chip;
    const char* faults;
    const char* log;  // what the log holds after the prefix; "" for nothing at all
    const char* request = "";  // the unlock request the chip saw, if any
};

class UnlockTest : public MtdPrepTest, public ::testing::WithParamInterface<UnlockCase> {};

TEST_P(UnlockTest, UnlocksTheWholeNorChip) {
    const UnlockCase& row = GetParam();
    // Without a chip no node is added, so opening dev/mtd0 fails, which is what the last row
    // expects.
    if (row.chip) {
        // A chip of 0x40000 bytes in blocks of 0x10000, so the expected request 0x00000000+0x40000
        // covers it from start to end.
        root_.AddNode({0, "nor", 0x40000, 0x10000, 1});
        root_.SetFaults(0, row.faults);
    }
    const DEVICE_PROFILE_S* profile = nullptr;
    ASSERT_EQ(COM_SelectDeviceProfileKey(row.profile, &profile), 0);
    StdoutCapture out;
    UPDATE_UnlockFlash();
    const std::string console = out.Take();
    std::string expected = row.log;
    if (size_t at = expected.find("ROOT"); at != std::string::npos) {
        expected.replace(at, 4, root_.path());
    }
    EXPECT_EQ(console, expected);
    if (expected.empty()) {
        EXPECT_EQ(Log(), "");
        EXPECT_EQ(root_.MtdLog(), "") << "nothing is opened";
    } else {
        // The log puts a prefix ending in "]" before the message, while the console shows the bare
        // message.
        EXPECT_NE(Log().find("]" + expected), std::string::npos) << Log();
    }
    const std::string requests = root_.MtdLog();
    if (*row.request != '\0') {
        EXPECT_NE(requests.find(row.request), std::string::npos) << requests;
    }
    // A refused unlock also counts as one request, so this shows that the writer does not try
    // again after EIO.
    EXPECT_EQ(CountOf(requests, "MEMUNLOCK"), *row.request != '\0' ? 1 : 0) << requests;
    // The selected profile outlives the test, so key 8 is put back for whatever runs next in this
    // process.
    ASSERT_EQ(COM_SelectDeviceProfileKey(8, &profile), 0);
}

// The NAND row does have a chip, so its empty log and request show that the profile, not a missing
// node, keeps the unlock from happening.
INSTANTIATE_TEST_SUITE_P(
    Profiles, UnlockTest,
    ::testing::Values(UnlockCase{"Nand", 8, true, "", ""},
                      UnlockCase{"Nor", 4, true, "", "unlock flash success!\n", "MEMUNLOCK 0x00000000+0x40000 -> ok"},
                      UnlockCase{"NorRefused", 4, true, "unlock EIO\n", "failed to unlock flash, error Input/output error\n",
                                 "MEMUNLOCK 0x00000000+0x40000"},
                      UnlockCase{"NorWithoutChip", 4, false, "",
                                 "failed to open ROOT/dev/mtd0, error No such file or directory!\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
