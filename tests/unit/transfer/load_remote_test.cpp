// The fetch command lines of tftp and ftp, and what the recorder itself (no device root)
// logs and runs.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/update_para.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "transfer/load_remote.h"

namespace {

// For a kind that needs no command, expected is the empty string and the builder still returns 0.
struct CommandCase {
    const char* name;
    uint16_t kind;
    const char* user;
    const char* password;
    const char* remote;
    const char* expected;
};

// GoogleTest finds this overload by argument type and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class BuildLoadCmdTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BuildLoadCmdTest, BuildsTheAppletLineQuotingOnlyWordsTheShellWouldActOn) {
    const CommandCase& c = GetParam();
    char command[XFER_CMD_LEN] = {};
    EXPECT_EQ(UPDATE_BuildLoadCmd(c.kind, "10.0.0.1", c.user, c.password, c.remote, "", command), 0);
    EXPECT_STREQ(command, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BuildLoadCmdTest,
    ::testing::Values(
        CommandCase{"Tftp", TRANS_TYPE_TFTP, "admin", "pw", "Program.bin",
                    "mkdir -p /tmp;tftp -g -r Program.bin -l /tmp/Program.bin 10.0.0.1 -b 8192"},
        CommandCase{"SecondTftpCode", TRANS_TYPE_TFTP2, "admin", "pw", "fw/Program.bin",
                    "mkdir -p /tmp;tftp -g -r fw/Program.bin -l /tmp/Program.bin 10.0.0.1 -b 8192"},
        CommandCase{"Ftp", TRANS_TYPE_FTP, "admin", "kemra", "Program.bin",
                    "mkdir -p /tmp;ftpget -u admin -p kemra 10.0.0.1 /tmp/Program.bin Program.bin"},
        CommandCase{"FtpShellWords", TRANS_TYPE_FTP, "a;b", "it's $(id)", "`id`/Program.bin",
                    "mkdir -p /tmp;ftpget -u 'a;b' -p 'it'\\''s $(id)' 10.0.0.1 /tmp/Program.bin "
                    "'`id`/Program.bin'"},
        CommandCase{"LocalBuildsNothing", TRANS_TYPE_LOCAL, "admin", "pw", "/mnt/Program.bin", ""},
        CommandCase{"WebBuildsNothing", TRANS_TYPE_WEB, "admin", "pw", "/mnt/Program.bin", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A cut command could still run (with a shortened remote name, without the log
// redirection): a command of 512 characters or more is refused whole.
class BuildLoadCmdLength : public ::testing::TestWithParam<uint16_t> {};

TEST_P(BuildLoadCmdLength, CommandThatDoesNotFitIsRefusedNotCut) {
    const uint16_t kind = GetParam();
    char command[XFER_CMD_LEN] = {};
    ASSERT_EQ(UPDATE_BuildLoadCmd(kind, "10.0.0.1", "u", "p", "r", "", command), 0);
    const std::string fits(XFER_CMD_LEN - std::strlen(command), 'r');  // a command of 511 characters
    std::memset(command, 'x', sizeof command);
    StdoutCapture out;
    EXPECT_EQ(UPDATE_BuildLoadCmd(kind, "10.0.0.1", "u", "p", fits.c_str(), "", command), 0);
    EXPECT_EQ(out.Take(), "");
    EXPECT_EQ(std::strlen(command), XFER_CMD_LEN - 1);

    for (const std::string& over : {fits + "r", std::string(150, 'q') + "'\\''" + fits}) {
        std::memset(command, 'x', sizeof command);
        out.Start();
        EXPECT_EQ(UPDATE_BuildLoadCmd(kind, "10.0.0.1", "u", "p", over.c_str(), "", command), -1);
        EXPECT_EQ(out.Take().rfind("Invalid argument: cmd len ", 0), 0u);
        EXPECT_STREQ(command, "");
    }
    out.Start();
    EXPECT_EQ(UPDATE_BuildLoadCmd(kind, "10.0.0.1", "u", "p", (fits + "r").c_str(), "", command), -1);
    EXPECT_EQ(out.Take(), "Invalid argument: cmd len 512\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BuildLoadCmdLength, ::testing::Values(TRANS_TYPE_TFTP, TRANS_TYPE_FTP),
                         [](const auto& test) { return std::string(test.param == TRANS_TYPE_FTP ? "Ftp" : "Tftp"); });

// On the recorder itself (no device root) the logged fetch line is the device's own text,
// with the password masked; the shell gets the real one.
TEST(LoadRemoteFile, LoggedFetchCommandReadsAsOnTheDevice) {
    TempDir scratch{"sh"};
    ASSERT_FALSE(SYS_HasRoot());
    ScopedShell shell{scratch.path()};
    ASSERT_TRUE(SYS_LogOpen(scratch / "update.log"));
    // The recorder fetches nothing: its "success" leaves no package, which is refused.
    (void)CapturedStdout(
        [] { EXPECT_EQ(UPDATE_LoadRemoteFile(TRANS_TYPE_FTP, "10.0.0.1", "admin", "kemra", "Program.bin", ""), -1); });
    SYS_LogClose();
    const std::string command = "mkdir -p /tmp;ftpget -u admin -p %s 10.0.0.1 /tmp/Program.bin Program.bin";
    auto with = [&](const std::string& password) {
        std::string text = command;
        return text.replace(text.find("%s"), 2, password);
    };
    EXPECT_EQ(shell.Lines(), std::vector<std::string>{with("kemra")});
    const std::string log = ReadFileText(scratch / "update.log");
    EXPECT_NE(log.find("]loading cmd: " + with(SYS_PASSWORD_MASK) + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("kemra"), std::string::npos);
}

// A refused command is never run: no attempt, the fetch fails at once.
TEST(LoadRemoteFile, OverlongFetchCommandRunsNothing) {
    TempDir scratch{"sh"};
    ASSERT_FALSE(SYS_HasRoot());
    ScopedShell shell{scratch.path()};
    const std::string remote = std::string(480, 'd') + "/Program.bin";
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LoadRemoteFile(TRANS_TYPE_FTP, "10.0.0.1", "u", "p", remote.c_str(), ""), -1);
    const std::string console = out.Take();
    EXPECT_NE(console.find("Invalid argument: cmd len "), std::string::npos) << console;
    EXPECT_NE(console.find("Get remote bin file failed.\n"), std::string::npos) << console;
    EXPECT_TRUE(shell.Lines().empty());
}

}  // namespace
