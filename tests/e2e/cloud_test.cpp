// Whole updates whose package comes over HTTP ("-skydock URL") from a real server on
// loopback, on a simulated device.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/packages.h"
#include "support/simulated_device.h"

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
    // Until the download has stalled after its first MiB (a server with stallAfter 1 MiB).
    void AwaitStall() const {
        std::error_code error;
        for (int wait = 0; wait < 30000; ++wait) {
            const uintmax_t size = fs::file_size(device_ / "tmp/Program.bin", error);
            if (!error && size >= 1024 * 1024) {
                return;
            }
            usleep(1000);
        }
    }

    SimulatedDevice device_;
    TempDir served_{"hc"};
    TestImages images_ = MakeTestImages();
    std::string package_;
};

// The download fills the first half of the progress scale; the job's values are folded
// with the finished download ((p + 100) / 2), the relaunched program publishes its own.
TEST_F(Cloud, AllUpdateFromAUrlWithAccount) {
    HttpServer server("127.0.0.70", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    // A signed URL: its query carries secrets too.
    std::string url = server.Url("/Program.bin?token=t0ken&sig=s1gn");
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
    EXPECT_NE(log.find("/Program.bin?token=******&sig=****** all -wait"), std::string::npos) << log;
    for (const char* secret : {"s3cret", "t0ken", "s1gn"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    }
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

// A URL longer than its field is refused whole, before anything is fetched or stopped: cut
// to its field it would name another file, and that one would be installed.
TEST_F(Cloud, AUrlLongerThanItsFieldIsRefusedNotCut) {
    HttpServer server("127.0.0.150", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    const std::string url = server.Url("/Program.bin?pad=" + std::string(4096, 'p'));
    RunResult r = device_.Update({"-skydock", url, "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "-skydock takes at most 255 characters, " + std::to_string(url.size()) +
                         " given: nothing fetched or changed\n");
    EXPECT_EQ(server.Output().find("GET "), std::string::npos) << server.Output();
    EXPECT_EQ(device_.Events(), "");
    EXPECT_EQ(device_.Reboots(), 0);
    EXPECT_FALSE(fs::exists(device_ / "tmp/Program.bin"));
    EXPECT_FALSE(fs::exists(device_ / "tmp/update_rate.log"));
}

// A failed download ends the update with the download's own status (4) on every run: the
// failure that its status record publishes may reach the watch before the job reports
// it. Many runs at once, on the job path and on the relaunch path, so that the order of
// the two threads varies; the watch looks every 10 ms, and on the job path sees the
// download's report before the job's in about four runs of ten. The speed-up shortens
// the watch's 600 seconds too: 6 s here, which a job thread starved of the CPU on a
// loaded machine (loading libcurl, running the clean-up shell) still fails well within;
// at 1000 (0.6 s) such a run ended with 251 (-5, the watch gave up).
TEST(CloudFailure, EndsWithTheDownloadsOwnStatusOnEveryRun) {
    constexpr int kRunsPerPath = 16;
    std::vector<int> statuses(2 * kRunsPerPath, -1);
    std::vector<std::thread> runs;
    for (int i = 0; i < 2 * kRunsPerPath; ++i) {
        runs.emplace_back([&statuses, i] {
            SimulatedDevice device;
            std::vector<std::string> words = {"-skydock", "http://127.0.0.97:1/Program.bin", "all", "-wait"};
            if (i % 2 == 1) {
                words.push_back("-newword");
            }
            statuses[i] = device.Update(words, {"UPDATE_SIM_SPEEDUP=100"}).status;
        });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    for (int i = 0; i < 2 * kRunsPerPath; ++i) {
        EXPECT_EQ(statuses[i], 4) << "run " << i << (i % 2 == 1 ? " (relaunch path)" : " (job path)");
    }
}

// A server that trickles (a byte every 50 ms: the transfer never stalls) never brings the
// package: the watch gives up after its limit without progress, on the job path and on the
// relaunch path alike, and nothing is written.
class Trickle : public ::testing::TestWithParam<bool> {};

TEST_P(Trickle, EndsAtTheWatchLimit) {
    const bool relaunch = GetParam();
    SimulatedDevice device;
    TempDir served("ht");
    WriteTestPackage(served.path(), MakeTestImages());
    HttpServer server("127.0.0.98", served.path(), {.trickleAfter = 100000});
    ASSERT_TRUE(server.ready()) << server.Output();
    std::vector<std::string> command = {DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-skydock",
                                        server.Url("/Program.bin"), "all", "-wait"};
    if (relaunch) {
        command.push_back("-newword");
    }
    RunResult r = RunProgram(command, {"UPDATE_SIM_SPEEDUP=1000"}, "", std::chrono::seconds(60));
    EXPECT_EQ(r.status, 251) << r.out << r.err;  // -5
    EXPECT_NE(r.out.find(relaunch ? "no progress for 600 seconds: update given up.\n"
                                  : "Update failed. System reboot soon...\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(device.Events().find("nandwrite"), std::string::npos) << device.Events();
}

INSTANTIATE_TEST_SUITE_P(Paths, Trickle, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Relaunch" : "Job"; });

// A package that changed on the server while the download stalled is never spliced from
// the two files: the resumed request gets the whole new one (its ETag is its content's), and
// the download starts over with it; with -force too.
TEST_F(Cloud, ChangedPackageIsNeverSplicedEvenWhenForced) {
    fs::last_write_time(package_, fs::file_time_type::clock::now() - std::chrono::hours(1));
    HttpServer server("127.0.0.99", served_.path(), {.stallAfter = 1024 * 1024});
    ASSERT_TRUE(server.ready()) << server.Output();
    std::thread replacer([&] {
        AwaitStall();
        WriteTestPackage(served_ / "next", MakeTestImages(2));
        fs::rename(served_ / "next/Program.bin", package_);
    });
    RunResult r = device_.Update({"-skydock", server.Url("/Program.bin"), "all", "-wait", "-force"}, kFast);
    replacer.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("the resumed request got the whole file: the download starts over\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(Verified()) << "the new package, whole";
}

// A server that names a file by its time and size (nginx) lets a range of a same-size file
// replaced within the same second through If-Range: the download is a splice of two files.
// -force never covers that: a resumed download is held to the package checksum.
TEST_F(Cloud, ASpliceThatIfRangeLetThroughIsRefusedEvenWhenForced) {
    const auto when = fs::last_write_time(package_);
    HttpServer server("127.0.0.152", served_.path(), {.stallAfter = 1024 * 1024, .statEtag = true});
    ASSERT_TRUE(server.ready()) << server.Output();
    TestPackage same;
    same.inner = "5.21.00.0002";  // another package of the same size
    const std::string next = WriteTestPackage(served_ / "next", MakeTestImages(2), same);
    ASSERT_EQ(fs::file_size(next), fs::file_size(package_));
    fs::last_write_time(next, when);
    std::thread replacer([&] {
        AwaitStall();
        fs::rename(next, package_);
    });
    const std::vector<uint8_t> kernel = ReadBytes(device_ / "dev/mtd4");
    RunResult r = device_.Update({"-skydock", server.Url("/Program.bin"), "all", "-wait", "-force"}, kFast);
    replacer.join();
    ASSERT_NE(server.Ranges().find("bytes=1048576-"), std::string::npos) << server.Output();
    EXPECT_EQ(r.status, 252) << r.out << r.err;
    EXPECT_NE(r.out.find("update check crc failed."), std::string::npos) << r.out;
    EXPECT_EQ(device_.Events().find("nandwrite"), std::string::npos) << device_.Events();
    EXPECT_EQ(ReadBytes(device_ / "dev/mtd4"), kernel);
}

}  // namespace
