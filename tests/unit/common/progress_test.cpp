#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "common/progress.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"

namespace {

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ / "tmp");
        COM_ResetStatus();
    }
    std::string RateFile() const { return ReadFileText(root_ / "tmp/update_rate.log"); }
    // A cloud download that gave the progress its status and rate.
    void StartCloudDownload(unsigned status, unsigned rate) { COM_SetDownloadShare(status, rate); }
    TempDir root_{"dv"};
    ScopedPlatformRoot sysroot_{root_.path()};
};

// The shorter value comes second on purpose: written over "100" without truncation, "60" would
// read as "600".
TEST_F(ProgressTest, WithoutDownloadTheValueIsPublishedAsIs) {
    UPDATE_SetRate(100);
    UPDATE_SetRate(60);
    EXPECT_EQ(RateFile(), "60");  // truncated, no line end
    EXPECT_EQ(COM_GetStatus().iRate, 60);
    EXPECT_EQ(COM_GetStatus().iErrCode, 0);
    struct stat info {};
    ASSERT_EQ(stat((root_ / "tmp/update_rate.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);
}

struct FoldCase {
    const char* name;
    unsigned status;  // what the download gave last
    unsigned rate;
    unsigned published;
    unsigned expected;
    int errCode = 0;  // the job's error code after the call
};

// GoogleTest finds this by its name and prints the case's name instead of the struct's raw bytes.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class ProgressFoldTest : public ProgressTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(ProgressFoldTest, CloudDownloadFoldsItsRateIntoTheProgress) {
    const FoldCase& c = GetParam();
    StartCloudDownload(c.status, c.rate);
    WriteFileText(root_ / "tmp/Program.bin", "package");
    WriteFileText(root_ / "tmp/download_stat.log", "Stat:" + std::to_string(c.status) + ",DownladRate:" + std::to_string(c.rate));
    StdoutCapture out;
    UPDATE_SetRate(c.published);
    const std::string console = out.Take();
    EXPECT_EQ(RateFile(), std::to_string(c.expected));
    const bool failed = c.expected == COM_RATE_FAILED;
    // A failed download fails the job with its own status, never a generic -1 that a watch
    // could read before the job reports that status.
    EXPECT_EQ(COM_GetStatus().iErrCode, c.errCode);
    const bool downloadFailed = failed && c.published <= 100;
    if (!downloadFailed) {
        EXPECT_EQ(console, "");
        EXPECT_TRUE(std::filesystem::exists(root_ / "tmp/Program.bin"));
        return;
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / "tmp/Program.bin"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "tmp/download_stat.log"));
    EXPECT_EQ(console, "Download failed err is[" + std::to_string(c.status) + "]\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressFoldTest,
    ::testing::Values(FoldCase{"ReportAt40", 0, 40, 0, 20},
                      FoldCase{"PreparedAt0", 1, 0, 0, 0},
                      FoldCase{"DoneThen60", 0, 100, 60, 80},
                      FoldCase{"DoneThen99", 0, 100, 99, 99},
                      FoldCase{"DoneThen100", 0, 100, 100, 100},
                      FoldCase{"TooSmall", 2, 100, 60, 101, 2},
                      FoldCase{"TransferFailed", 4, 30, 60, 101, 4},
                      FoldCase{"ForeignStatus", 7, 30, 0, 101, -1},
                      FoldCase{"FailureValueIsNotFolded", 0, 100, 101, 101, -1}),
    [](const auto& test) { return std::string(test.param.name); });

// The fold takes the download's own values: what another program makes of the status file
// (here: removes it, or writes a failure into it) neither fails nor steers the update.
TEST_F(ProgressTest, TheFoldFollowsTheDownloadNotItsFile) {
    StartCloudDownload(0, 40);
    UPDATE_SetRate(0);
    EXPECT_EQ(RateFile(), "20");
    WriteFileText(root_ / "tmp/download_stat.log", "Stat:4,DownladRate:0");
    UPDATE_SetRate(0);
    EXPECT_EQ(RateFile(), "20");
    EXPECT_EQ(COM_GetStatus().iErrCode, 0);
    // A new run starts without a download.
    COM_ResetStatus();
    UPDATE_SetRate(60);
    EXPECT_EQ(RateFile(), "60");
}

TEST_F(ProgressTest, FailureKeepsTheCallersCode) {
    UPDATE_SetRate(60);
    UPDATE_SetFail(-4);
    EXPECT_EQ(RateFile(), "101");
    EXPECT_EQ(COM_GetStatus().iErrCode, -4);
}

// The second call passes a rate of 70 and a finish flag of 0, yet the rate stays 0 and the flag
// stays 1. An error is stored without touching the other two.
TEST_F(ProgressTest, ErrorCodeIsStoredAloneAndFinishedFlagIsTaken) {
    UPDATE_SetStatus(0, 0, 1);
    EXPECT_EQ(COM_GetStatus().iFinish, 1);
    UPDATE_SetStatus(-2, 70, 0);
    UPDATE_STATUS_S status = COM_GetStatus();
    EXPECT_EQ(status.iErrCode, -2);
    EXPECT_EQ(status.iRate, 0);
    EXPECT_EQ(status.iFinish, 1);
    COM_ResetStatus();
    status = COM_GetStatus();
    // The OR is 0 just when the three fields are.
    EXPECT_EQ(status.iErrCode | status.iRate | status.iFinish, 0);
}

TEST_F(ProgressTest, UnwritableProgressFileStillUpdatesTheStatus) {
    std::filesystem::create_directories(root_ / "var/log");
    ASSERT_TRUE(SYS_LogOpen(root_ / "var/log/update.log"));
    std::filesystem::create_directories(root_ / "tmp/update_rate.log");  // a directory: cannot open
    UPDATE_SetRate(65);
    SYS_LogClose();
    EXPECT_EQ(COM_GetStatus().iRate, 65);
    const std::string log = ReadFileText(root_ / "var/log/update.log");
    // The division binds tighter than the plus, so the path is built first and then joined to the
    // text.
    EXPECT_NE(log.find("]failed to open " + root_ / "tmp/update_rate.log" + " fd -1 \n"), std::string::npos) << log;
}

// The progress file is a scratch file of /tmp: a link planted at its name is replaced by
// the file, and what it pointed at is never written.
TEST_F(ProgressTest, ALinkAtTheNameIsReplacedNotFollowed) {
    WriteFileText(root_ / "var/www/target", "kept");
    std::filesystem::create_symlink(root_ / "var/www/target", root_ / "tmp/update_rate.log");
    UPDATE_SetRate(60);
    EXPECT_EQ(ReadFileText(root_ / "var/www/target"), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(root_ / "tmp/update_rate.log"));
    EXPECT_EQ(RateFile(), "60");
}

// A /tmp that is full (here: no file may grow) keeps the last value; the file is never
// cut to nothing, which its readers would take for 0 %.
TEST_F(ProgressTest, AFullTmpKeepsTheLastValue) {
    UPDATE_SetRate(100);
    // The size limit and the ignored signal stay in the child, so the test process can still write
    // its files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit would kill the child by default; with the signal ignored, the write
        // fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit none {0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        UPDATE_SetRate(5);
        // Leaves without running destructors, as the child's copy of root_ would otherwise remove
        // the folder the parent still checks.
        _exit(COM_GetStatus().iRate == 5 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the status record follows the value";
    EXPECT_EQ(RateFile(), "100");
    // A scratch file from the failed attempt must not stay in tmp either.
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "tmp")) {
        EXPECT_EQ(entry.path().filename(), "update_rate.log") << "left behind";
    }
}

}  // namespace
