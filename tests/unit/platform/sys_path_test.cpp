// Device paths under the device root, as the shell gets them, and the speed-up that only a
// simulated device honours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/identity.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "support/devroot.h"
#include "support/sysroot.h"
#include "support/temp_dir.h"

namespace {

TEST(SysPath, MapsUnderTheRootOnly) {
    EXPECT_EQ(SYS_Path("/tmp/busybox"), "/tmp/busybox");
    ScopedSysroot root("/tmp/dvROOT/");
    EXPECT_EQ(SYS_Path("/tmp/busybox"), "/tmp/dvROOT/tmp/busybox");
    EXPECT_EQ(SYS_Path("relative"), "relative");
    EXPECT_EQ(SYS_ShellPath("/dev/mtd2"), "/tmp/dvROOT/dev/mtd2");
}

TEST(SysPath, SpeedupOnlyOnTheSimulatedDevice) {
    {
        ScopedSysroot noRoot("", "100");
        EXPECT_EQ(SYS_SimSpeedup(), 1u);
    }
    ScopedSysroot root("/tmp/dvROOT", "100");
    EXPECT_EQ(SYS_SimSpeedup(), 100u);
    setenv("UPDATE_SIM_SPEEDUP", "abc", 1);
    EXPECT_EQ(SYS_SimSpeedup(), 1u);
}

// A device root is the developer's choice of directory: blanks and quotes in it must
// neither split a shell line nor end its quoting. The reader of /proc/board_type runs
// "cat" on the mapped path through the shell.
TEST(SysPath, RootWithBlankOrQuoteReachesTheProgramIntact) {
    TempDir dir("dv");
    for (const std::string name : {"a b", "it's", "say \"hi\"", "tab\tand  two", "$(touch PWNED)"}) {
        const std::string root = dir / name;
        std::filesystem::create_directories(root + "/proc");
        WriteFileText(root + "/proc/board_type", "NVR-N8-NAND\n");
        ScopedSysroot scoped(root);
        const std::string mapped = root + "/proc/board_type";
        EXPECT_NE(SYS_ShellPath("/proc/board_type"), mapped) << name << ": comes back quoted";
        char board[128] = {};
        EXPECT_EQ(FUNC_GetBoardType(board), 0) << name;
        EXPECT_STREQ(board, "NVR-N8-NAND") << name;
        const std::string out = dir / "out";
        ASSERT_EQ(FUNC_System("printf '%s|' " + SYS_ShellPath("/proc/board_type") + " > " + SYS_ShellQuote(out)), 0);
        EXPECT_EQ(ReadFileText(out), mapped + "|") << name << ": one word, unchanged";
    }
    EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

}  // namespace
