/*
 * Runs the platform helpers for real, in the test process: files are opened, a library is loaded
 * and commands go through the system's shell. Tests that need a device first put a ScopedSysroot
 * in scope, and the path, speed-up, board type and reboot calls after it act on that root. Shell
 * tests send a word through SYS_ShellQuote and FUNC_System into a file, then compare the file with
 * the word. The shell path, the open log and the environment belong to the whole process, so a
 * test that changes one must leave it fit for the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "device/identity.h"
#include "platform/sys_fs.h"
#include "platform/sys_library.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "support/capture.h"
#include "support/devroot.h"
#include "support/sysroot.h"
#include "support/temp_dir.h"

namespace {

TEST(SysPath, MapsUnderTheRootOnly) {
    EXPECT_EQ(SYS_Path("/tmp/busybox"), "/tmp/busybox");
    // The root ends in a slash and the path begins with one; the expected result has a single
    // slash between them.
    ScopedSysroot root("/tmp/dvROOT/");
    EXPECT_EQ(SYS_Path("/tmp/busybox"), "/tmp/dvROOT/tmp/busybox");
    EXPECT_EQ(SYS_Path("relative"), "relative");
    EXPECT_EQ(SYS_ShellPath("/dev/mtd2"), "/tmp/dvROOT/dev/mtd2");
}

TEST(SysPath, SpeedupOnlyOnTheSimulatedDevice) {
    {
        // The inner block ends this root's scope before the next one begins. A speed-up of 100
        // without a device root still gives 1.
        ScopedSysroot noRoot("", "100");
        EXPECT_EQ(SYS_SimSpeedup(), 1u);
    }
    ScopedSysroot root("/tmp/dvROOT", "100");
    EXPECT_EQ(SYS_SimSpeedup(), 100u);
    // Changed while the root is in force: the next call must see the new value, so it cannot be
    // cached, and text that is no number falls back to 1.
    setenv("UPDATE_SIM_SPEEDUP", "abc", 1);
    EXPECT_EQ(SYS_SimSpeedup(), 1u);
}

TEST(Log, PrefixFormat) {
    // tm counts years from 1900 and months from 0, so 126 and 0 mean January 2026. Single digits
    // must come out padded to two.
    struct tm local {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    EXPECT_EQ(SYS_LogPrefix(local, "update", 42), "2026-01-05 07:08:09[update 42]");
}

TEST(Log, LinesGoToLogAndConsoleExactly) {
    TempDir dir("lg");
    std::string path = dir / "update.log";
    // The log macros take their tag from the LOG_MODULE in scope, so it must be declared before
    // the first of them.
    static constexpr char LOG_MODULE[] = "update_comm";
    StdoutCapture out;
    LOG_ONLY("before the log opens\n");
    ASSERT_TRUE(SYS_LogOpen(path));
    // The expected tags are counted from here: LOG_BOTH must stay on the very next line and
    // LOG_ONLY on the one after. A line put between them breaks the checks below.
    const int line = __LINE__ + 1;
    LOG_BOTH("value %d\n", 7);
    LOG_ONLY("log only\n");
    CON_ONLY("console only\n");
    SYS_LogClose();
    EXPECT_EQ(out.Take(), "value 7\nconsole only\n");
    std::string log = ReadFileText(path);
    // "YYYY-MM-DD HH:MM:SS[update_comm N]value 7\n"
    ASSERT_GE(log.size(), 20u);
    EXPECT_EQ(log[4], '-');
    EXPECT_EQ(log[10], ' ');
    // Builds what follows the time stamp: tagged(64, "value 7\n") gives "[update_comm 64]value
    // 7\n". The time itself varies, so just its separators are checked.
    const auto tagged = [](int at, const char* text) {
        return std::string("[update_comm ").append(std::to_string(at)).append("]").append(text);
    };
    EXPECT_NE(log.find(tagged(line, "value 7\n")), std::string::npos);
    EXPECT_NE(log.find(tagged(line + 1, "log only\n")), std::string::npos);
    // A line logged while no log is open is dropped, not kept for the file opened later.
    EXPECT_EQ(log.find("before the log opens"), std::string::npos);
    EXPECT_EQ(log.find("console only"), std::string::npos);
}

// A library is loaded once, on the first request for one of its entry points; one that
// cannot be loaded is reported once and answers every request with nothing.
TEST(SysLibrary, LoadsOnFirstUseAndReportsAMissingLibraryOnce) {
    EXPECT_NE(SYS_LibrarySymbol("libz.so.1", "zlibVersion"), nullptr);
    EXPECT_EQ(SYS_LibrarySymbol("libz.so.1", "no_such_entry_point"), nullptr);
    // Capture starts after the lookups in the library that loads, so the console text holds just
    // what the two failing requests print.
    StdoutCapture out;
    EXPECT_EQ(SYS_LibrarySymbol("libupdate-none.so.9", "anything"), nullptr);
    EXPECT_EQ(SYS_LibrarySymbol("libupdate-none.so.9", "anything"), nullptr);
    const std::string console = out.Take();
    // rfind from position 0 can match only at the start, which makes this a prefix test. The text
    // after the colon is left open because it depends on the loader.
    EXPECT_EQ(console.rfind("cannot load libupdate-none.so.9: ", 0), 0u) << console;
    EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line: " << console;
}

struct StatusCase {
    const char* command;
    int result;
};

// GoogleTest finds this by argument lookup and prints the command for a failing row; otherwise it
// would dump the struct's bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.command; }

class SystemTable : public testing::TestWithParam<StatusCase> {};

TEST_P(SystemTable, MapsStatus) { EXPECT_EQ(FUNC_System(GetParam().command), GetParam().result); }

// $$ is the shell's own process id, so those rows end the shell itself by a signal, which gives
// -1. Exit 255 must stay 255 and not turn into -1; 127 is the shell's own status for a command it
// cannot find.
INSTANTIATE_TEST_SUITE_P(Statuses, SystemTable,
                         testing::Values(StatusCase{"true", 0}, StatusCase{"exit 3", 3}, StatusCase{"exit 255", 255},
                                         StatusCase{"kill -TERM $$", -1}, StatusCase{"kill -KILL $$", -1},
                                         StatusCase{"no-such-program-here 2>/dev/null", 127}));

TEST(System, MissingShellIsMinusOne) {
    SYS_SetShell("/nonexistent/sh");
    EXPECT_EQ(FUNC_System("true"), -1);
    // The shell setting outlives the test, so it is put back for later FUNC_System calls; the
    // second check shows that the change took effect.
    SYS_SetShell("/bin/sh");
    EXPECT_EQ(FUNC_System("true"), 0);
}

TEST(ShellQuote, WordsReachTheProgramIntact) {
    TempDir dir("qt");
    const std::string out = dir / "out";
    // Unquoted, the first word would end the printf command and create PWNED. The empty word must
    // still arrive as an argument.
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
    // The empty word would vanish from the line, ~ and * would be expanded, and a=b could be read
    // as an assignment.
    for (const char* special : {"", "a b", "a;b", "$x", "`id`", "it's", "a\"b", "~", "*", "a=b", "a\\b", "x\n"}) {
        const std::string quoted = SYS_ShellQuote(special);
        EXPECT_EQ(quoted.front(), '\'') << special;
        EXPECT_EQ(quoted.back(), '\'') << special;
    }
}

TEST(LogText, ControlCharactersAreShownEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The explicit length 3 keeps the zero byte, where a plain literal would stop after "a". Bytes
    // above 0x7f pass unchanged, so UTF-8 text stays readable.
    for (const Case& c : {Case{"B1A21P00", "B1A21P00"}, Case{"a\nb", "a\\nb"}, Case{"a\r\tb", "a\\r\\tb"},
                          Case{"\x1b[2K", "\\x1b[2K"}, Case{std::string("a\0b", 3), "a\\x00b"},
                          Case{"del\x7f", "del\\x7f"}, Case{"caf\xc3\xa9 $x", "caf\xc3\xa9 $x"}}) {
        EXPECT_EQ(SYS_LogText(c.text), c.shown);
    }
}

TEST(OpenRegularFile, OnlyARegularFileIsOpenedAndNothingWaits) {
    TempDir dir{"rf"};
    WriteFileText(dir / "file", "x");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);  // no writer: a plain open would wait for ever
    std::filesystem::create_directory(dir / "dir");
    struct Case {
        std::string path;
        bool opened;
        bool notRegular;
        int error;
    };
    for (const Case& c : {Case{dir / "file", true, false, 0}, Case{dir / "fifo", false, true, EINVAL},
                          Case{dir / "dir", false, true, EISDIR}, Case{"/dev/null", false, true, EINVAL},
                          Case{dir / "missing", false, false, ENOENT}}) {
        // Starts as true so that the call has to clear it, both for the regular file and for the
        // missing one.
        bool notRegular = true;
        errno = 0;
        UniqueFd fd = SYS_OpenRegularFile(c.path.c_str(), &notRegular);
        EXPECT_EQ(fd.valid(), c.opened) << c.path;
        EXPECT_EQ(notRegular, c.notRegular) << c.path;
        if (!c.opened) {
            EXPECT_EQ(errno, c.error) << c.path;
        }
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
        ScopedSysroot scoped(root);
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
    // A substitution run by the shell would create the file in the current directory, hence the
    // relative path.
    EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

TEST(Reboot, SimulatedDeviceRecordsTheSignal) {
    DevRoot device;
    ScopedSysroot root(device.path());
    EXPECT_EQ(SYS_SignalInit(15), 0);
    EXPECT_NE(ReadFileText(device / "sim/reboot.log").find("signal 15 to process 1"), std::string::npos);
}

TEST(Reboot, HostBuildNeverSignalsInit) {
    // This test binary is a host build: outside a device root the signal is refused.
    ScopedSysroot noRoot("");
    // Signal 0 delivers nothing even where kill accepts it, so this call is harmless should the
    // refusal ever fail.
    EXPECT_EQ(SYS_SignalInit(0), -1);
}

}  // namespace
