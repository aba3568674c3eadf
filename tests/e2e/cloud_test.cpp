// Whole updates whose package comes over HTTP ("-skydock URL") from a real server on
// loopback, on a simulated device.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/devroot.h"
#include "support/http_server.h"
#include "support/packages.h"

namespace fs = std::filesystem;

namespace {

// Twenty times faster: the watch still allows thirty real seconds without progress, and
// a stall is judged after 30 / 20 = 1 second of silence (libcurl averages over the last
// five seconds, so a stall after data shows a few seconds later).
const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

class Cloud : public ::testing::Test {
protected:
    void SetUp() override { package_ = WriteTestPackage(served_.path(), images_); }
    ::testing::AssertionResult Verified() const {
        RunResult verify = RunProgram({DEVSIM_BIN, "verify", device_.path(), package_});
        if (verify.status != 0) {
            return ::testing::AssertionFailure() << verify.out << verify.err;
        }
        return ::testing::AssertionSuccess();
    }

    DevRoot device_;
    TempDir served_{"hc"};
    TestImages images_ = MakeTestImages();
    std::string package_;
};

// The download fills the first half of the progress scale; the job's values are folded
// with the finished download ((p + 100) / 2), the relaunched program publishes its own.
TEST_F(Cloud, AllUpdateFromAUrlWithAccount) {
    HttpServer server("127.0.0.70", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    std::string url = server.Url("/Program.bin");
    url.insert(url.find("//") + 2, "fw:s3cret@");
    RunResult r = device_.Update({"-skydock", url, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("update all success!\n"), std::string::npos) << r.out;
    EXPECT_TRUE(Verified());
    EXPECT_EQ(ReadFileText(device_ / "tmp/download_stat.log"), "Stat:0,DownladRate:100");

    const std::vector<int> seen = device_.Progress();
    const auto handedOver = std::find(seen.begin(), seen.end(), 60);
    ASSERT_NE(handedOver, seen.end());
    ASSERT_NE(handedOver, seen.begin());
    EXPECT_TRUE(std::all_of(seen.begin(), handedOver, [](int value) { return value <= 50; }));
    EXPECT_EQ(*(handedOver - 1), 50);
    EXPECT_EQ(seen.back(), 100);

    const std::string log = ReadFileText(device_ / "var/log/update.log");
    EXPECT_NE(log.find("http://fw:******@127.0.0.70:"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
}

TEST_F(Cloud, StallAfterOneMegabyteResumesWhereItStopped) {
    HttpServer server("127.0.0.71", served_.path(), {.stallAfter = 1024 * 1024});
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device_.Update({"-skydock", server.Url("/Program.bin"), "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server.Ranges(), "-\nbytes=1048576-\n") << server.Output();
    EXPECT_NE(r.out.find("Http breakpoint transmission fails. err is 28/200\n"), std::string::npos) << r.out;
    EXPECT_TRUE(Verified());
}

TEST_F(Cloud, StallBeforeTheFirstByteFailsTheUpdate) {
    HttpServer server("127.0.0.72", served_.path(), {.stallAfter = 0});
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device_.Update({"-skydock", server.Url("/Program.bin"), "all", "-wait"}, kFast);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Fail to call curl_easy_perform, err:28\ndownload version failed.\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Update failed. System reboot soon...\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileText(device_ / "tmp/update_rate.log"), "101");
    EXPECT_FALSE(fs::exists(device_ / "tmp/Program.bin"));
    EXPECT_FALSE(fs::exists(device_ / "tmp/download_stat.log"));
    EXPECT_EQ(device_.Events().find("nandwrite"), std::string::npos);
}

}  // namespace
