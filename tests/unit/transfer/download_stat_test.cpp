// The reader of the download status file, as the device's other software reads the file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/files.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"
#include "transfer/download_stat.h"

namespace {

class DownloadStatTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root_ / "tmp"); }
    TempDir root_{"dv"};
    ScopedPlatformRoot sysroot_{root_.path()};
};

TEST_F(DownloadStatTest, DownloadStatusReader) {
    unsigned rate = 7, status = 7;
    UPDATE_ReadDownloadStat(&rate, &status);
    EXPECT_EQ(status, 4U);
    EXPECT_EQ(rate, 0U);
    WriteFileText(root_ / "tmp/download_stat.log", "Stat:0,DownladRate:55");
    UPDATE_ReadDownloadStat(&rate, &status);
    EXPECT_EQ(status, 0U);
    EXPECT_EQ(rate, 55U);
    WriteFileText(root_ / "tmp/download_stat.log", "Stat:1");
    UPDATE_ReadDownloadStat(&rate, &status);
    EXPECT_EQ(status, 1U);
    EXPECT_EQ(rate, 0U);  // a field that cannot be read stays 0
}

// A FIFO put at the status file's name (another user's, after the update removed its own)
// is never waited on: the reader answers at once, as for a file it cannot open.
TEST_F(DownloadStatTest, DownloadStatusReaderNeverWaitsOnAFifo) {
    ASSERT_EQ(mkfifo((root_ / "tmp/download_stat.log").c_str(), 0666), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // a reader that waits is ended by the alarm
        unsigned rate = 7, status = 7;
        StdoutCapture out;
        UPDATE_ReadDownloadStat(&rate, &status);
        _exit(out.Take() == "failed to open\n" && rate == 7 && status == 7 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
