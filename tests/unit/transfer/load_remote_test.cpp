#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/progress.h"
#include "common/update_para.h"
#include "package/package_format.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "support/capture.h"
#include "support/devroot.h"
#include "support/servers.h"
#include "support/shell.h"
#include "support/sysroot.h"
#include "transfer/load_remote.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// A package as far as the fetch reads it: head, compatibility list, then some payload.
std::string Package(const std::string& head, const std::string& compat, size_t payload = 6000) {
    std::string bytes(PKG_HEAD_LEN + PKG_COMPAT_LEN, '\0');
    bytes.replace(0, head.size(), head);
    bytes.replace(PKG_HEAD_LEN, compat.size(), compat);
    for (size_t i = 0; i < payload; ++i) {
        bytes.push_back(static_cast<char>(i * 7));
    }
    return bytes;
}

struct CommandCase {
    const char* name;
    uint16_t kind;
    const char* user;
    const char* password;
    const char* remote;
    const char* expected;
};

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

// Fetches on a simulated device against real servers on loopback.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PATH", (device_ / "bin:" + oldPath_).c_str(), 1);
        COM_ResetStatus();
        ASSERT_TRUE(SYS_LogOpen(device_ / "var/log/update.log"));
    }
    void TearDown() override {
        SYS_LogClose();
        setenv("PATH", oldPath_.c_str(), 1);
    }
    // LoadVersionHead with captured console; head and list come back as texts.
    int Fetch(uint16_t kind, const std::string& server, const std::string& user, const std::string& password,
              const std::string& remote, const std::string& url = "") {
        char head[PKG_HEAD_LEN + 1] = {};
        char compat[PKG_COMPAT_LEN + 1] = {};
        StdoutCapture out;
        int result = UPDATE_LoadVersionHead(kind, server.c_str(), user.c_str(), password.c_str(), remote.c_str(),
                                            url.c_str(), head, compat);
        console_ = out.Take();
        head_ = head;
        compat_ = compat;
        return result;
    }
    std::string Log() const { return ReadFileText(device_ / "var/log/update.log"); }
    std::string Fetched() const { return ReadFileText(device_ / "tmp/Program.bin"); }

    DevRoot device_;
    ScopedSysroot sysroot_{device_.path(), "1000"};
    const std::string oldPath_ = std::getenv("PATH");
    TempDir served_;
    std::string console_, head_, compat_;
    const std::string package_ = Package("B0A17P02$x$B0A17P02$-12345", "BOARD-A$BOARD-B");
};

TEST_F(FetchTest, TftpFetchReadsHeadAndCompatibilityList) {
    WriteFileText(served_ / "Program.bin", package_);
    TftpServer server("127.0.0.10", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    ASSERT_EQ(Fetch(TRANS_TYPE_TFTP, "127.0.0.10", "admin", "pw", "Program.bin"), 0) << console_ << Log();
    EXPECT_EQ(head_, "B0A17P02$x$B0A17P02$-12345");
    EXPECT_EQ(compat_, "BOARD-A$BOARD-B");
    EXPECT_EQ(Fetched(), package_);
    EXPECT_EQ(console_, "loading Program.bin....\ndone!\n");
    EXPECT_NE(Log().find("read head:B0A17P02$x$B0A17P02$-12345, compatlist: BOARD-A$BOARD-B\n"), std::string::npos);
}

// The applet writes the package through whatever lies at its name: a link planted there is
// removed first, and the file it points at keeps its bytes.
TEST_F(FetchTest, LinkAtThePackageNameIsNotWrittenThrough) {
    WriteFileText(served_ / "Program.bin", package_);
    WriteFileText(device_ / "etc/target", "kept");
    std::filesystem::create_symlink(device_ / "etc/target", device_ / "tmp/Program.bin");
    TftpServer server("127.0.0.90", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    ASSERT_EQ(Fetch(TRANS_TYPE_TFTP, "127.0.0.90", "admin", "pw", "Program.bin"), 0) << console_ << Log();
    EXPECT_EQ(ReadFileText(device_ / "etc/target"), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(device_ / "tmp/Program.bin"));
    EXPECT_EQ(Fetched(), package_);
}

TEST_F(FetchTest, FtpFetchWithShellWordsInUserPasswordAndDirectory) {
    const std::string marker = device_ / "PWNED";
    const std::string user = "u;touch " + marker;
    const std::string password = "$(touch " + marker + ")`touch " + marker + "`'\"q x";
    const std::string directory = "d;touch " + marker + " $(id) 'q'";
    WriteFileText(served_ / directory + "/Program.bin", package_);
    FtpServer server("127.0.0.11", served_.path(), user, password);
    ASSERT_TRUE(server.ready()) << server.Output();
    ASSERT_EQ(Fetch(TRANS_TYPE_FTP, "127.0.0.11", user, password, directory + "/Program.bin"), 0)
        << console_ << Log() << server.Output();
    EXPECT_EQ(Fetched(), package_);
    EXPECT_FALSE(std::filesystem::exists(marker));
    const std::string log = Log();
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_EQ(console_.find(password), std::string::npos);
    EXPECT_NE(log.find(std::string("-p ") + SYS_PASSWORD_MASK + " "), std::string::npos) << log;
}

TEST_F(FetchTest, TftpRemoteDirectoryWithShellWords) {
    const std::string marker = device_ / "PWNED";
    const std::string directory = "a;touch " + marker + " `id` $(id) \"q\" it's";
    WriteFileText(served_ / directory + "/Program.bin", package_);
    TftpServer server("127.0.0.12", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    ASSERT_EQ(Fetch(TRANS_TYPE_TFTP, "127.0.0.12", "", "", directory + "/Program.bin"), 0) << console_ << Log();
    EXPECT_EQ(Fetched(), package_);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

struct FailedFetchCase {
    const char* name;
    const char* address;
    bool serverUp;
    const char* appletError;  // what the applet appends to the log on each attempt
};

void PrintTo(const FailedFetchCase& c, std::ostream* os) { *os << c.name; }

class FailedFetchTest : public FetchTest, public ::testing::WithParamInterface<FailedFetchCase> {};

TEST_P(FailedFetchTest, ThreeAttemptsThenGivesUp) {
    const FailedFetchCase& c = GetParam();
    WriteFileText(served_ / "Program.bin", package_);
    WriteFileText(device_ / "tmp/Program.bin", package_);  // an earlier run's
    std::optional<FtpServer> server;
    if (c.serverUp) {
        server.emplace(c.address, served_.path(), "admin", "right");
        ASSERT_TRUE(server->ready()) << server->Output();
    }
    EXPECT_EQ(Fetch(TRANS_TYPE_FTP, c.address, "admin", "wrong", "Program.bin"), -1);
    EXPECT_EQ(console_,
              "loading Program.bin....\nload bin file failed! please try again!\nGet remote bin file failed.\n");
    EXPECT_EQ(Count(Log(), c.appletError), 3U) << Log();
    // A failed fetch leaves no package behind, nor the earlier run's.
    EXPECT_FALSE(std::filesystem::exists(device_ / "tmp/Program.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedFetchTest,
    ::testing::Values(FailedFetchCase{"ServerDown", "127.0.0.13", false, "can't connect"},
                      FailedFetchCase{"WrongPassword", "127.0.0.14", true, "PASS"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FetchTest, LocalPackageIsReadInPlace) {
    const std::string short_ = package_.substr(0, 300);  // shorter than head and list: accepted
    WriteFileText(served_ / "Program.bin", short_);
    ASSERT_EQ(Fetch(TRANS_TYPE_LOCAL, "", "", "", served_ / "Program.bin"), 0) << console_;
    EXPECT_EQ(head_, "B0A17P02$x$B0A17P02$-12345");
    EXPECT_EQ(compat_, "BOARD-A$BOARD-B");
    EXPECT_EQ(console_, "");
    EXPECT_FALSE(std::filesystem::exists(device_ / "tmp/Program.bin"));
}

TEST_F(FetchTest, PackageThatIsNoRegularFileIsRefusedAtOpen) {
    std::filesystem::create_directories(served_ / "Program.bin");
    EXPECT_EQ(Fetch(TRANS_TYPE_LOCAL, "", "", "", served_ / "Program.bin"), -1);
    EXPECT_EQ(console_, served_ / "Program.bin is not a regular file\nGet version failed (error Is a directory)\n");
}

TEST_F(FetchTest, MissingLocalPackageGivesTheSystemsText) {
    EXPECT_EQ(Fetch(TRANS_TYPE_LOCAL, "", "", "", served_ / "Program.bin"), -1);
    EXPECT_EQ(console_, "Get version failed (error No such file or directory)\n");
    EXPECT_EQ(Log().find("loading"), std::string::npos);
}

// What an earlier run left at the package's name (a checked package, a failed run's) is
// never taken for the package a request names: the request fetches, and fails here.
TEST_F(FetchTest, CloudLeftoverIsNeverTakenForThePackage) {
    WriteFileText(device_ / "tmp/Program.bin", package_);
    EXPECT_EQ(Fetch(TRANS_TYPE_CLOUD, "", "", "", device_ / "tmp/Program.bin", "http://127.0.0.15:1/Program.bin"),
              4)
        << console_;
    EXPECT_EQ(head_, "");
    EXPECT_FALSE(std::filesystem::exists(device_ / "tmp/Program.bin"));
}

TEST_F(FetchTest, FailedCloudDownloadIsReportedAtEachStage) {
    EXPECT_EQ(Fetch(TRANS_TYPE_CLOUD, "", "", "", device_ / "tmp/Program.bin", "http://127.0.0.15:1/Program.bin"),
              4);
    EXPECT_NE(console_.find("Fail to call curl_easy_perform, err:7\ndownload version failed.\n"
                            "Get remote bin file failed.\nGet remote bin file failed.\n"),
              std::string::npos)
        << console_;
}

}  // namespace
