#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_type.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "support/capture.h"
#include "support/devroot.h"
#include "support/mtd_root.h"
#include "support/servers.h"
#include "support/shell.h"
#include "support/sysroot.h"
#include "update/relocate.h"

namespace {

UPDATE_PARA_S Request(uint16_t kind, uint16_t type, uint16_t force, uint16_t reboot) {
    UPDATE_PARA_S request{};
    request.usTransType = kind;
    request.usUpdateType = type;
    request.usForceFlag = force;
    request.usRebootFlag = reboot;
    return request;
}

struct EncodeCase {
    const char* name;
    uint16_t type;
    uint16_t force;
    uint16_t reboot;
    const char* words;
    const char* expected;
    uint16_t check = 0;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeParaTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeParaTest, BuildsTheRelaunchWords) {
    const EncodeCase& c = GetParam();
    UPDATE_PARA_S request = Request(TRANS_TYPE_TFTP, c.type, c.force, c.reboot);
    request.usCheckFlag = c.check;
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(&request, c.words, text);
    EXPECT_STREQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeParaTest,
    ::testing::Values(
        EncodeCase{"WebAndWait", IMAGE_MASK_UPDATE, 0, 0, "-web ", "-w -web "},
        EncodeCase{"ForcedProgramNoReboot", IMAGE_MASK_PROGRAM | IMAGE_MASK_UPDATE, 1, 0, "-x ",
                   "program -f -w -x "},
        EncodeCase{"AllWithReboot", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 0, 1, "", "all "},
        EncodeCase{"SeveralKindsGetNoWord", IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM, 0, 1, "", ""},
        EncodeCase{"TvconfigGetsNoWord", IMAGE_MASK_TVCONFIG, 0, 1, "", ""},
        EncodeCase{"SlaveKernel", IMAGE_MASK_SLAVEKERNEL, 0, 1, "", "slavekernel "},
        // A check-only request stays check-only in the program that takes it over.
        EncodeCase{"CheckOnlyAfterTheWaitWord", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 0, 0, "-zz ",
                   "all -w -check -zz ", 1},
        EncodeCase{"CheckOnlyWithReboot", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 1, 1, "-foce ", "all -f -check -foce ",
                   1},
        EncodeCase{"ShellWordsAreQuoted", 0, 0, 1, "a;touch `id` $(id) it's \"q\" ",
                   "'a;touch' '`id`' '$(id)' 'it'\\''s' '\"q\"' "}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EncodePara, WordsThatNoLongerFitAreDroppedWhole) {
    std::string words;
    for (int i = 0; i < 100; ++i) {
        words += "word" + std::to_string(i) + " ";
    }
    words.resize(UPDATE_WORDS_LEN - 1);
    UPDATE_PARA_S request = Request(TRANS_TYPE_TFTP, IMAGE_MASK_PROGRAM, 1, 0);
    char text[UPDATE_TEXT_LEN];
    std::memset(text, 0, sizeof text);
    UPDATE_EncodePara(&request, words.c_str(), text);
    const std::string encoded = text;
    EXPECT_LE(encoded.size(), UPDATE_TEXT_LEN - 1);
    EXPECT_EQ(encoded.back(), ' ');
    EXPECT_EQ(std::count(encoded.begin(), encoded.end(), '\'') % 2, 0);
}

TEST(AppendImageWord, OtherMasksGetAllOutsideStrictMode) {
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_AppendImageWord(IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM, 0, text);
    EXPECT_STREQ(text, "all ");
    text[0] = '\0';
    UPDATE_AppendImageWord(IMAGE_MASK_UBOOT, 0, text);
    EXPECT_STREQ(text, "uboot ");
}

TEST(AppendFlagWords, ForceThenRebootOrWait) {
    char text[UPDATE_TEXT_LEN] = "all ";
    UPDATE_AppendFlagWords(1, 1, text);
    EXPECT_STREQ(text, "all  -f -r");
    text[0] = '\0';
    UPDATE_AppendFlagWords(0, 0, text);
    EXPECT_STREQ(text, " -w");
}

struct NameCase {
    const char* name;
    uint16_t kind;
    const char* path;  // nullptr: no path given
    const char* remote;
    const char* local;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PackageNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PackageNameTest, NamesTheRemoteAndLocalPackage) {
    const NameCase& c = GetParam();
    UPDATE_PARA_S request = Request(c.kind, IMAGE_MASK_ALL, 0, 1);
    if (c.path != nullptr) {
        request.usPathFlag = 1;
        std::snprintf(request.szPath, sizeof request.szPath, "%s", c.path);
    }
    char remote[UPDATE_TEXT_LEN] = {};
    char local[UPDATE_TEXT_LEN] = {};
    UPDATE_GetPackageName(&request, remote, local);
    EXPECT_STREQ(remote, c.remote);
    EXPECT_STREQ(local, c.local);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageNameTest,
    ::testing::Values(NameCase{"Tftp", TRANS_TYPE_TFTP, nullptr, "Program.bin", "/tmp/Program.bin"},
                      NameCase{"FtpWithPath", TRANS_TYPE_FTP, "fw/v2", "fw/v2/Program.bin", "/tmp/Program.bin"},
                      NameCase{"SecondTftpWithPath", TRANS_TYPE_TFTP2, "d", "d/Program.bin", "/tmp/Program.bin"},
                      NameCase{"LocalInPlace", TRANS_TYPE_LOCAL, "/mnt/usb", "/mnt/usb/Program.bin",
                               "/mnt/usb/Program.bin"},
                      NameCase{"CloudWithoutPath", TRANS_TYPE_CLOUD, nullptr, "/tmp/Program.bin",
                               "/tmp/Program.bin"}),
    [](const auto& test) { return std::string(test.param.name); });

// Runs with a device root; the shell is a recorder that keeps the line it was given.
class RelocateShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ / "tmp");
        std::filesystem::create_directories(root_ / "var/log");
    }
    void TearDown() override { SYS_LogClose(); }
    TempDir root_{"dv"};
    ScopedSysroot sysroot_{root_.path()};
    ScopedShell shell_{root_.path(), 3};
};

TEST_F(RelocateShellTest, LaunchCommandOfTheWebAndWaitExample) {
    UPDATE_PARA_S request = Request(TRANS_TYPE_TFTP, IMAGE_MASK_UPDATE, 0, 0);
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(&request, "-web ", text);
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LaunchUpdate("/tmp/", text), 3);
    const std::string console = out.Take();
    const std::string busybox = root_ / "tmp/busybox";
    const std::string command = "chmod +x " + busybox + "; " + busybox + " update -local /tmp/ -w -web  -loop";
    EXPECT_EQ(shell_.Lines(), std::vector<std::string>{command});
    EXPECT_EQ(console, "Launch update cmd (" + command + ")\nLaunch update cmd (" + command + ") failed\n");
}

// On the recorder itself (no device root) the logged line is the device's own text.
TEST(LaunchUpdate, WebAndWaitExampleReadsAsOnTheDevice) {
    TempDir scratch{"sh"};
    ASSERT_FALSE(SYS_HasRoot());
    ScopedShell shell{scratch.path()};
    UPDATE_PARA_S request = Request(TRANS_TYPE_TFTP, IMAGE_MASK_UPDATE, 0, 0);
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(&request, "-web ", text);
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LaunchUpdate("/tmp/", text), 0);
    const std::string console = out.Take();
    const std::string command = "chmod +x /tmp/busybox; /tmp/busybox update -local /tmp/ -w -web  -loop";
    EXPECT_EQ(shell.Lines(), std::vector<std::string>{command});
    EXPECT_EQ(console, "Launch update cmd (" + command + ")\n");
}

TEST_F(RelocateShellTest, OverlongLaunchCommandIsNeverRun) {
    const std::string directory(500, 'd');
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LaunchUpdate(directory.c_str(), "all -w "), -1);
    EXPECT_NE(out.Take().find(") failed\n"), std::string::npos);
    EXPECT_TRUE(shell_.Lines().empty());
}

TEST_F(RelocateShellTest, StartLinesMaskThePassword) {
    ASSERT_TRUE(SYS_LogOpen(root_ / "var/log/update.log"));
    std::vector<std::string> words = {"update", "-ftp", "1.2.3.4", "-u", "bob", "-p", "s3cret", "-password",
                                      "other", "all"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    UPDATE_PARA_S request = Request(TRANS_TYPE_FTP, IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 0, 1);
    std::snprintf(request.szRemote, sizeof request.szRemote, "1.2.3.4");
    std::snprintf(request.szUser, sizeof request.szUser, "bob");
    std::snprintf(request.szPassword, sizeof request.szPassword, "other");
    StdoutCapture out;
    UPDATE_LogStart(static_cast<int>(argv.size()), argv.data(), &request);
    const std::string console = out.Take();
    const std::string mask = SYS_PASSWORD_MASK;
    EXPECT_EQ(console, "Start update process: update -ftp 1.2.3.4 -u bob -p " + mask + " -password " + mask +
                           " all \n");
    const std::string log = ReadFileText(root_ / "var/log/update.log");
    EXPECT_NE(log.find("TransType:1, UpdateType:227, ForceFlag:0, remote:1.2.3.4, user:bob, password:" + mask +
                       "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("other"), std::string::npos);
}

}  // namespace

namespace {

TEST(RelocateUpdate, TransferKindOutOfRangePrintsTheHelpText) {
    UPDATE_PARA_S request = Request(9, IMAGE_MASK_UPDATE, 0, 1);
    StdoutCapture out;
    EXPECT_EQ(RelocateUpdate(&request, "-x "), -1);
    EXPECT_EQ(out.Take().rfind("Update v2.01\n", 0), 0U);
}

}  // namespace
