/*
 * Checks how the device's identity is read from small text files: board type, boot loader
 * revision, version file and kernel command line. Tests on the fixture put these files under a
 * scratch root, call the readers and compare the caller's buffers or the printed report. Buffers
 * are filled beforehand, since the version reader leaves a value alone when its key is absent. The
 * last two tests stand apart: one appends a build date to a version in memory, the other runs the
 * board reader under root names that a shell would split or expand.
 */
#include "device/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "support/capture.h"
#include "support/platform_root.h"
#include "support/scratch_root_fixture.h"
#include "support/temp_dir.h"

namespace {

class Identity : public ScratchRootTest {
protected:
    // Returns what the report prints: mode 20 gives the full report, mode 0 the inner version line
    // alone.
    std::string Shown(int mode) {
        StdoutCapture out;
        UPDATE_ShowVersion(mode);
        return out.Take();
    }
};

TEST_F(Identity, BoardTypeIsTheFirstLineWithoutItsLastCharacter) {
    struct Case {
        const char* what;
        bool present;
        std::string content;
        int result;
        std::string value;
    };
    // The last character goes whatever it is, so a file without a line end loses the D of NAND. A
    // lone line end is a valid empty value, while an empty file fails. The 300 characters come
    // back as 127, not 126: the dropped character is not taken from the part that fits the buffer.
    const Case cases[] = {
        {"line end", true, "NVR-N8-NAND\nsecond\n", 0, "NVR-N8-NAND"},
        {"no line end", true, "NVR-N8-NAND", 0, "NVR-N8-NAN"},
        {"only a line end", true, "\n", 0, ""},
        {"empty", true, "", -1, "Unknown"},
        {"missing", false, "", -1, "Unknown"},
        {"long line", true, std::string(300, 'b') + "\n", 0, std::string(127, 'b')},
    };
    for (const Case& c : cases) {
        // Removes the previous case's file, or the missing case would read it.
        std::remove((dir_ + "/proc/board_type").c_str());
        if (c.present) {
            Put("/proc/board_type", c.content);
        }
        char board[ID_TEXT_LEN] = "prepared";
        EXPECT_EQ(FUNC_GetBoardType(board), c.result) << c.what;
        EXPECT_EQ(std::string(board), c.value) << c.what;
    }
}

TEST_F(Identity, ReportShowsVersionFileBoardAndBootLoader) {
    Put("/program/.version", "PUB:B1A20P01\nNEW:V1.2\nINN:5.20.01.0001\nBUILD:2019-05-20 10:11:12\n");
    Put("/proc/board_type", "NVR-N8-NAND\n");
    Put("/proc/uboot_rev", "58\n");
    // The new version is the NEW value with the build date appended: V1.2 and 2019-05-20 give
    // V1.2.190520.
    EXPECT_EQ(Shown(20),
              "Current version: B1A20P01\nNew Pub version: V1.2.190520\nInerversion: 5.20.01.0001\n"
              "Board type: NVR-N8-NAND\nUboot version: 58\nBuild date: 2019-05-20 10:11:12\n");
    EXPECT_EQ(Shown(0), "Inerversion: 5.20.01.0001\n");
}

TEST_F(Identity, ReportWithoutAnyFileShowsDefaults) {
    // Date and time are both empty here, so the last line ends in two blanks, one after the colon
    // and one between the values.
    EXPECT_EQ(Shown(20),
              "open version file error\nCurrent version: Unknown\nNew Pub version: Unknown\nInerversion: Unknown\n"
              "Board type: Unknown\nUboot version: Unknown\nBuild date:  \n");
}

TEST_F(Identity, VersionFileValues) {
    struct Case {
        const char* what;
        std::string text;
        std::string pub;
        std::string inner;
        std::string date;
        std::string time;
    };
    const std::string longValue(200, 'v');
    // Lines are read in pieces of at most 127 characters, and a key counts at the start of any
    // piece. So PUB: leaves 123 characters for its value, and INN: behind 127 x is found as if it
    // began a line. The build words are cut to 10 and 8 characters. "Unknown", "d" and "t" are the
    // values set before the call and show that nothing was written.
    const Case cases[] = {
        {"first word after blanks", "PUB:  V1.0 beta\n", "V1.0", "Unknown", "d", "t"},
        {"later line wins", "PUB:A\nPUB:B\n", "B", "Unknown", "d", "t"},
        {"key without value", "PUB:\nINN:   \n", "Unknown", "Unknown", "d", "t"},
        {"long value cut by the line reader", "PUB:" + longValue + "\n", std::string(123, 'v'), "Unknown", "d", "t"},
        {"key in a later piece of a long line", std::string(127, 'x') + "INN:hidden\n", "Unknown", "hidden", "d", "t"},
        {"key after a long line", std::string(300, 'x') + "\nINN:next\n", "Unknown", "next", "d", "t"},
        {"build words cut", "BUILD:2019-05-20-extra 10:11:12.999\n", "Unknown", "Unknown", "2019-05-20", "10:11:12"},
        {"build date only", "BUILD:2019-05-20\n", "Unknown", "Unknown", "2019-05-20", "t"},
        {"keys must start the line", " PUB:X\nXPUB:Y\n", "Unknown", "Unknown", "d", "t"},
    };
    for (const Case& c : cases) {
        Put("/program/.version", c.text);
        char pub[ID_TEXT_LEN] = "Unknown";
        char newPub[ID_TEXT_LEN] = "Unknown";
        char inner[ID_TEXT_LEN] = "Unknown";
        char date[ID_BUILD_DATE_LEN] = "d";
        char time[ID_BUILD_TIME_LEN] = "t";
        EXPECT_EQ(UPDATE_GetCurrentVersion(pub, newPub, inner, date, time), 0) << c.what;
        EXPECT_EQ(std::string(pub), c.pub) << c.what;
        EXPECT_EQ(std::string(inner), c.inner) << c.what;
        EXPECT_EQ(std::string(date), c.date) << c.what;
        EXPECT_EQ(std::string(time), c.time) << c.what;

        // The pure reader sees the same pieces.
        ID_VERSION_S parsed{"Unknown", "Unknown", "Unknown", "d", "t"};
        // Starts from the same defaults as the buffers above, so one set of expected values fits
        // both readers.
        ID_ParseVersionText(c.text, &parsed);
        EXPECT_EQ(std::string(parsed.szPub), c.pub) << c.what;
        EXPECT_EQ(std::string(parsed.szInner), c.inner) << c.what;
        EXPECT_EQ(std::string(parsed.szBuildDate), c.date) << c.what;
    }
}

TEST_F(Identity, ProgramVersionFileHidesTheRootOne) {
    // This file has no INN line, so inner staying "Unknown" shows that the two files are not
    // merged.
    Put("/program/.version", "PUB:B1A20P01\n");
    Put("/.version", "PUB:B9A99P99\nINN:root-inner\n");
    char pub[ID_TEXT_LEN] = "Unknown";
    char newPub[ID_TEXT_LEN] = "Unknown";
    char inner[ID_TEXT_LEN] = "Unknown";
    char date[ID_BUILD_DATE_LEN] = "";
    char time[ID_BUILD_TIME_LEN] = "";
    ASSERT_EQ(UPDATE_GetCurrentVersion(pub, newPub, inner, date, time), 0);
    EXPECT_STREQ(pub, "B1A20P01");
    EXPECT_STREQ(inner, "Unknown");

    std::remove((dir_ + "/program/.version").c_str());
    ASSERT_EQ(UPDATE_GetCurrentVersion(pub, newPub, inner, date, time), 0);
    EXPECT_STREQ(inner, "root-inner");
}

TEST_F(Identity, RootFileSystemFromTheFirst255Characters) {
    // These functions answer 0 for yes and -1 for no, so their result must not be used as a truth
    // value.
    Put("/proc/cmdline", "console=ttyAMA0 root=/dev/mtdblock5 rootfstype=squashfs\n");
    EXPECT_EQ(FUNC_RootfsIsSquashfs(), 0);
    EXPECT_EQ(FUNC_RootfsIsYaffs2(), -1);
    EXPECT_EQ(FUNC_RootfsIsJffs2(), -1);

    // The 255 x fill all that is read, so the type behind them is not seen and all three answer
    // no.
    Put("/proc/cmdline", std::string(255, 'x') + " rootfstype=squashfs\n");
    EXPECT_EQ(FUNC_RootfsIsSquashfs(), -1);
    EXPECT_EQ(FUNC_RootfsIsYaffs2(), -1);
    EXPECT_EQ(FUNC_RootfsIsJffs2(), -1);
}

TEST(BuildDate, AppendsTwoDigitYearMonthAndDay) {
    struct Case {
        const char* date;
        std::string version;
        std::string expected;
    };
    // One-digit months and days are padded, and a date without dashes leaves the version as it
    // was. In the last case 125 characters plus ".190520" would be 132; the buffer holds 127, so
    // only ".1" is added.
    const Case cases[] = {
        {"2019-05-20", "V1.2", "V1.2.190520"},
        {"2019-5-2", "V1.2", "V1.2.190502"},
        {"20190520", "V1.2", "V1.2"},
        {"", "V1.2", "V1.2"},
        {"2019-05-20", std::string(125, 'v'), std::string(125, 'v') + ".1"},
    };
    for (const Case& c : cases) {
        char version[ID_TEXT_LEN];
        std::snprintf(version, sizeof version, "%s", c.version.c_str());
        FUNC_AppendBuildDate(c.date, version);
        EXPECT_EQ(std::string(version), c.expected) << c.date;
    }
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
        ScopedPlatformRoot scoped(root);
        const std::string mapped = root + "/proc/board_type";
        EXPECT_NE(SYS_ShellPath("/proc/board_type"), mapped) << name << ": comes back quoted";
        char board[128] = {};
        EXPECT_EQ(FUNC_GetBoardType(board), 0) << name;
        EXPECT_STREQ(board, "NVR-N8-NAND") << name;
        const std::string out = dir / "out";
        // printf repeats its format for each argument, so a path split at a blank would show more
        // than one bar.
        ASSERT_EQ(FUNC_System("printf '%s|' " + SYS_ShellPath("/proc/board_type") + " > " + SYS_ShellQuote(out)), 0);
        EXPECT_EQ(ReadFileText(out), mapped + "|") << name << ": one word, unchanged";
    }
    // The shell would have created this file in the working directory had it run the root's name
    // as a command.
    EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

}  // namespace
