// The start lines of a run.
#include "update/entry.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_type.h"
#include "platform/sys_log.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"

namespace {

// Runs with a device root and its update log.
class StartLinesTest : public ::testing::Test {
protected:
    // The log's folder has to exist before a test opens the log in it.
    void SetUp() override { std::filesystem::create_directories(root_ / "var/log"); }
    // Runs before the members are destroyed, so the log is closed while its folder is still there.
    void TearDown() override { SYS_LogClose(); }
    // Declared before sysroot_, which is built from its path; members are destroyed in reverse, so
    // the root is given up before the folder.
    TempDir root_{"dv"};
    ScopedPlatformRoot sysroot_{root_.path()};
};

TEST_F(StartLinesTest, MaskThePassword) {
    ASSERT_TRUE(SYS_LogOpen(root_ / "var/log/update.log"));
    // Two different passwords, one after each option, show that both spellings are masked. The
    // argv pointers below point into these strings, so the vector must not change once they are
    // taken.
    std::vector<std::string> words = {"update", "-ftp", "1.2.3.4", "-u", "bob", "-p", "s3cret", "-password",
                                      "other", "all"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // The request is filled by hand, not parsed from the words: the console line comes from argv
    // and the log's line from these fields.
    UPDATE_PARA_S request{};
    request.usTransType = TRANS_TYPE_FTP;
    request.usUpdateType = IMAGE_MASK_ALL | IMAGE_MASK_UPDATE;
    request.usRebootFlag = 1;
    std::snprintf(request.szRemote, sizeof request.szRemote, "1.2.3.4");
    std::snprintf(request.szUser, sizeof request.szUser, "bob");
    std::snprintf(request.szPassword, sizeof request.szPassword, "other");
    StdoutCapture out;
    UPDATE_LogStart(static_cast<int>(argv.size()), argv.data(), &request);
    const std::string console = out.Take();
    const std::string mask = SYS_PASSWORD_MASK;
    // Each word is followed by a space, the last one too, hence the space before the newline.
    EXPECT_EQ(console, "Start update process: update -ftp 1.2.3.4 -u bob -p " + mask + " -password " + mask +
                           " all \n");
    const std::string log = ReadFileText(root_ / "var/log/update.log");
    EXPECT_NE(log.find("TransType:1, UpdateType:227, ForceFlag:0, remote:1.2.3.4, user:bob, password:" + mask +
                       "\n"),
              std::string::npos)
        << log;
    // Searches the whole log, so a password in some other line of it would fail as well.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("other"), std::string::npos);
}

// The start line shows every word; a line longer than its text says that it was shortened.
TEST_F(StartLinesTest, ALineTooLongForItsTextSaysItWasShortened) {
    ASSERT_TRUE(SYS_LogOpen(root_ / "var/log/update.log"));
    // 500 characters; with the other words and their spaces the text comes to 525.
    std::string folder = "/" + std::string(499, 'd');
    std::vector<std::string> words = {"update", "-local", folder, "all", "-wait"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    UPDATE_PARA_S request{};
    StdoutCapture out;
    UPDATE_LogStart(static_cast<int>(argv.size()), argv.data(), &request);
    const std::string console = out.Take();
    const std::string line = "Start update process: update -local " + folder + " all -wait ";
    // The words get 511 characters, of which the closing "... (line shortened)" takes 20. So 22
    // characters of prefix and 491 of words remain, and the cut falls inside the folder, after 477
    // of its 500 characters.
    EXPECT_EQ(console, line.substr(0, sizeof "Start update process: " - 1 + 511 - 20) + "... (line shortened)\n");
}

}  // namespace
