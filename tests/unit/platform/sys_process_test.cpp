// Device paths under the device root as the shell gets them, the speed-up that only a
// simulated device honours, the system's shell as FUNC_System runs it (statuses, quoting of
// outside words), and the reboot signal, which a host build never sends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "support/files.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"

namespace {

TEST(SysPath, MapsUnderTheRootOnly) {
    EXPECT_EQ(SYS_Path("/tmp/busybox"), "/tmp/busybox");
    ScopedPlatformRoot root("/tmp/dvROOT/");
    EXPECT_EQ(SYS_Path("/tmp/busybox"), "/tmp/dvROOT/tmp/busybox");
    EXPECT_EQ(SYS_Path("relative"), "relative");
    EXPECT_EQ(SYS_ShellPath("/dev/mtd2"), "/tmp/dvROOT/dev/mtd2");
}

TEST(SysPath, SpeedupOnlyOnTheSimulatedDevice) {
    {
        ScopedPlatformRoot noRoot("", "100");
        EXPECT_EQ(SYS_SimSpeedup(), 1u);
    }
    ScopedPlatformRoot root("/tmp/dvROOT", "100");
    EXPECT_EQ(SYS_SimSpeedup(), 100u);
    setenv("UPDATE_SIM_SPEEDUP", "abc", 1);
    EXPECT_EQ(SYS_SimSpeedup(), 1u);
}

struct StatusCase {
    const char* command;
    int result;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.command; }

class SystemTable : public testing::TestWithParam<StatusCase> {};

TEST_P(SystemTable, MapsStatus) { EXPECT_EQ(FUNC_System(GetParam().command), GetParam().result); }

INSTANTIATE_TEST_SUITE_P(Statuses, SystemTable,
                         testing::Values(StatusCase{"true", 0}, StatusCase{"exit 3", 3}, StatusCase{"exit 255", 255},
                                         StatusCase{"kill -TERM $$", -1}, StatusCase{"kill -KILL $$", -1},
                                         StatusCase{"no-such-program-here 2>/dev/null", 127}));

TEST(System, MissingShellIsMinusOne) {
    SYS_SetShell("/nonexistent/sh");
    EXPECT_EQ(FUNC_System("true"), -1);
    SYS_SetShell("/bin/sh");
    EXPECT_EQ(FUNC_System("true"), 0);
}

// The line's standard error is taken, its first 64 KiB; its status maps as FUNC_System's.
TEST(SystemErrors, TakesTheLinesStandardErrorOnly) {
    std::string errors = "left over";
    EXPECT_EQ(SYS_SystemErrors("echo out; echo 'bad\x1b' >&2; exit 3", &errors), 3);
    EXPECT_EQ(errors, "bad\x1b\n");
    EXPECT_EQ(SYS_SystemErrors("head -c 100000 /dev/zero >&2", &errors), 0);
    EXPECT_EQ(errors.size(), 64u * 1024u);
    EXPECT_EQ(SYS_SystemErrors("kill -9 $$", &errors), -1);
    EXPECT_EQ(errors, "");
}

TEST(ShellQuote, WordsReachTheProgramIntact) {
    TempDir dir("qt");
    const std::string out = dir / "out";
    for (std::string word : {std::string("a;touch ") + dir.path() + "/PWNED", std::string("$(id)"), std::string("`id`"),
                             std::string("it's \"quoted\""), std::string("two  spaces"), std::string("")}) {
        ASSERT_EQ(FUNC_System("printf %s " + SYS_ShellQuote(word) + " > " + out), 0);
        EXPECT_EQ(ReadFileText(out), word);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
}

TEST(ShellQuote, OnlyWordsTheShellWouldActOnAreQuoted) {
    for (const char* plain : {"Program.bin", "/tmp/busybox", "-web", "10.0.0.1", "fw/v2+x_y", "user@host:21,a%b"}) {
        EXPECT_EQ(SYS_ShellQuote(plain), plain);
    }
    for (const char* special : {"", "a b", "a;b", "$x", "`id`", "it's", "a\"b", "~", "*", "a=b", "a\\b", "x\n"}) {
        const std::string quoted = SYS_ShellQuote(special);
        EXPECT_EQ(quoted.front(), '\'') << special;
        EXPECT_EQ(quoted.back(), '\'') << special;
    }
}

TEST(Reboot, HostBuildNeverSignalsInit) {
    // This test binary is a host build: outside a device root the signal is refused.
    ScopedPlatformRoot noRoot("");
    EXPECT_EQ(SYS_SignalInit(0), -1);
}

}  // namespace
