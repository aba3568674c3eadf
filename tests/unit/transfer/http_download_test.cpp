// The cloud download against a real HTTP server on loopback, on a simulated device:
// what lands in /tmp/Program.bin, the status file, the published progress and the result.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/progress.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"
#include "transfer/http_download.h"

namespace fs = std::filesystem;

namespace {

class HttpDownload : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"tmp", "sim", "var/log"}) {
            fs::create_directories(device_ / folder);
        }
        COM_ResetStatus();
        ASSERT_TRUE(SYS_LogOpen(device_ / "var/log/update.log"));
    }
    void TearDown() override {
        SYS_LogClose();
    }
    std::vector<uint8_t> Serve(size_t size, const std::string& name = "Program.bin") {
        std::vector<uint8_t> bytes = PatternBytes(size, static_cast<uint32_t>(size));
        WriteBytes(served_ / name, bytes);
        return bytes;
    }
    int Fetch(const std::string& url) {
        StdoutCapture out;
        int result = UPDATE_HttpDownload(url.c_str());
        console_ = out.Take();
        return result;
    }
    std::vector<int> Published() const {
        std::vector<int> values;
        std::istringstream events(ReadFileText(device_ / "sim/events.log"));
        for (std::string line; std::getline(events, line);) {
            if (line.rfind("progress ", 0) == 0) {
                values.push_back(std::stoi(line.substr(9)));
            }
        }
        return values;
    }
    std::string Package() const { return device_ / "tmp/Program.bin"; }
    std::string StatFile() const { return device_ / "tmp/download_stat.log"; }

    // A device root: the package and the status files in its /tmp, the published progress in
    // its sim/events.log.
    TempDir device_{"dv"};
    // A stall is judged after 30 / 30 = 1 second.
    ScopedPlatformRoot sysroot_{device_.path(), "30"};
    TempDir served_{"hs"};
    std::string console_;
};

struct TransferCase {
    const char* name;
    size_t size;
    HttpBehaviour behaviour;
    const char* path;
    int result;
    const char* ranges;   // the Range header of each request
    const char* console;  // a part of what the console shows
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class Transfer : public HttpDownload, public ::testing::WithParamInterface<TransferCase> {};

// 0: the file is the served one and the status file says 100 %. 2 and 4: both files are
// gone and the failure value 101 is published.
TEST_P(Transfer, EndsAsExpected) {
    const TransferCase& c = GetParam();
    const std::vector<uint8_t> bytes = Serve(c.size);
    HttpServer server("127.0.0.60", served_.path(), c.behaviour);
    ASSERT_TRUE(server.ready()) << server.Output();

    EXPECT_EQ(Fetch(server.Url(c.path)), c.result) << console_;
    EXPECT_EQ(server.Ranges(), c.ranges) << server.Output();
    EXPECT_NE(console_.find(c.console), std::string::npos) << console_;
    if (c.result == 0) {
        EXPECT_TRUE(ReadBytes(Package()) == bytes) << "the package differs from the served file";
        EXPECT_EQ(ReadFileText(StatFile()), "Stat:0,DownladRate:100");
        EXPECT_EQ(Published().back(), 50);  // the whole download is the first half of the scale
    } else {
        EXPECT_FALSE(fs::exists(Package()));
        EXPECT_FALSE(fs::exists(StatFile()));
        EXPECT_EQ(Published().back(), 101);
    }
}

constexpr size_t kMiB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Servers, Transfer,
    ::testing::Values(
        TransferCase{"Complete", 200000, {}, "/Program.bin", 0, "-\n", ""},
        TransferCase{"StallAfterOneMegabyteResumes", kMiB + 300000, {.stallAfter = kMiB}, "/Program.bin", 0,
                     "-\nbytes=1048576-\n", "Http breakpoint transmission fails. err is 28/200\n"},
        // Each resumed request starts at the sum of what the requests before it brought.
        TransferCase{"TwoStallsResumeFromTheSum", 400000, {.stallAfter = 100000, .alsoStallAfter = {250000}},
                     "/Program.bin", 0, "-\nbytes=100000-\nbytes=250000-\n",
                     "Http breakpoint transmission fails. err is 28/206\n"},
        // A connection closed in the middle of the body resumes as a stall does.
        TransferCase{"ConnectionClosedMidwayResumes", 300000, {.stallAfter = 100000, .closeAtStall = true},
                     "/Program.bin", 0, "-\nbytes=100000-\n", "Http breakpoint transmission fails. err is 18/200\n"},
        TransferCase{"StallBeforeFirstByteFails", 200000, {.stallAfter = 0}, "/Program.bin", 4, "-\n",
                     "Download failed err is[4]\nFail to call curl_easy_perform, err:28\n"},
        TransferCase{"JustTooSmall", 10239, {}, "/Program.bin", 2, "-\n",
                     "Download failed err is[2]\nFile too small, maybe no file on website.\n"},
        TransferCase{"JustLargeEnough", 10240, {}, "/Program.bin", 0, "-\n", ""},
        // The size rule judges the whole file, not the last request's 5000 bytes.
        TransferCase{"ResumeLeavesLessThanTheMinimum", 30000, {.stallAfter = 25000}, "/Program.bin", 0,
                     "-\nbytes=25000-\n", ""},
        TransferCase{"ThreeRedirectionsAreFollowed", 200000, {}, "/redirect/3/Program.bin", 0, "-\n-\n-\n-\n", ""},
        TransferCase{"FourRedirectionsFail", 200000, {}, "/redirect/4/Program.bin", 4, "-\n-\n-\n-\n",
                     "Fail to call curl_easy_perform, err:47\n"},
        TransferCase{"ErrorPageIsTooSmall", 200000, {}, "/Missing.bin", 2, "-\n",
                     "Http breakpoint transmission fails. err is 0/404\nHTTP status 404 (not 200): the reply is no "
                     "package\nDownload failed err is[2]\nFile too small, maybe no file on website.\n"},
        // Only the package is ever data: an error page of any size (here one that holds a
        // package) fails the download, and nothing of it is kept.
        TransferCase{"ErrorStatusWithAPackageBody", 200000, {.status = 404}, "/Program.bin", 4, "-\n",
                     "HTTP status 404 (not 200): the reply is no package\n"},
        TransferCase{"ServerErrorWithAPackageBody", 200000, {.status = 500}, "/Program.bin", 4, "-\n",
                     "HTTP status 500 (not 200): the reply is no package\n"},
        // Without a length the size check takes the bytes received.
        TransferCase{"NoLengthComplete", 200000, {.noLength = true}, "/Program.bin", 0, "-\n", ""},
        TransferCase{"NoLengthTooSmall", 5000, {.noLength = true}, "/Program.bin", 2, "-\n",
                     "File too small, maybe no file on website.\n"},
        TransferCase{"NoLengthStallResumes", 300000, {.stallAfter = 100000, .noLength = true}, "/Program.bin", 0,
                     "-\nbytes=100000-\n", ""},
        // A resumed request must never append what the server sends from another offset: the
        // whole file (a server that ignores ranges) starts the download over with it.
        TransferCase{"ResumeAnsweredWithWholeFileStartsOver", 300000, {.stallAfter = 100000, .ignoreRange = true},
                     "/Program.bin", 0, "-\nbytes=100000-\n-\n",
                     "the resumed request got the whole file: the download starts over\n"},
        TransferCase{"ResumeAnsweredFromWrongOffsetFails", 300000, {.stallAfter = 100000, .rangeShift = 100},
                     "/Program.bin", 4, "-\nbytes=100000-\n", "Fail to call curl_easy_perform, err:33\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// A request always fetches what it names: what an earlier run left at the package's name
// (here a link, as a planted one would be) is replaced, and nothing it points at is written.
TEST_F(HttpDownload, LeftoverPackageIsReplacedByWhatTheUrlNames) {
    const std::vector<uint8_t> bytes = Serve(200000);
    WriteFileText(device_ / "etc/target", "earlier run");
    fs::create_symlink(device_ / "etc/target", Package());
    HttpServer server("127.0.0.91", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    ASSERT_EQ(Fetch(server.Url("/Program.bin")), 0) << console_;
    EXPECT_TRUE(ReadBytes(Package()) == bytes);
    EXPECT_FALSE(fs::is_symlink(Package()));
    EXPECT_EQ(ReadFileText(device_ / "etc/target"), "earlier run");
}

TEST_F(HttpDownload, DestinationThatCannotBeCreatedLeavesThePreparedRecord) {
    fs::create_directories(Package());  // a folder where the package belongs
    EXPECT_EQ(Fetch("http://127.0.0.61:1/Program.bin"), -1);
    EXPECT_EQ(console_, "cannot make " + Package() + ": a folder stands at the name\nFail to open file\n");
    EXPECT_EQ(ReadFileText(StatFile()), "Stat:1,DownladRate:0");
    struct stat info {};
    ASSERT_EQ(stat(StatFile().c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask & ~0022);  // readable by all, written by root alone
}

TEST_F(HttpDownload, StatusFileThatCannotBeWrittenStopsBeforeTheTransfer) {
    fs::create_directories(StatFile());
    EXPECT_EQ(Fetch("http://127.0.0.61:1/Program.bin"), -1);
    EXPECT_EQ(console_, "failed to open\nfailed to init download stat\n");
    EXPECT_FALSE(fs::exists(Package()));
}

struct ResumeCase {
    const char* name;
    bool etag;  // the server names its file by an ETag as well as by its date
    bool weak;  // a weak one
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class Resume : public HttpDownload, public ::testing::WithParamInterface<ResumeCase> {};

// A resumed request names the file of the first reply (If-Range: the ETag, else the date;
// never a weak ETag, which a compliant server ignores there). Here the file is replaced while
// the first request stalls: it comes back whole with 200, which is never spliced onto the
// bytes of the old one: the download starts over with the new file. (The rows of Transfer
// show that an unchanged file resumes.)
TEST_P(Resume, AFileChangedOnTheServerIsNeverSpliced) {
    const ResumeCase& c = GetParam();
    Serve(300000);
    // An hour old: the replacement gets another date, even within the same second.
    fs::last_write_time(served_ / "Program.bin", fs::file_time_type::clock::now() - std::chrono::hours(1));
    HttpServer server("127.0.0.92", served_.path(), {.stallAfter = 100000, .noEtag = !c.etag, .weakEtag = c.weak});
    ASSERT_TRUE(server.ready()) << server.Output();
    const std::vector<uint8_t> replacement = PatternBytes(300000, 77);
    std::thread replacer([&] {
        auto received = [&] {
            std::error_code error;
            const uintmax_t size = fs::file_size(Package(), error);
            return error ? 0 : size;
        };
        for (int wait = 0; wait < 20000 && received() < 100000; ++wait) {
            usleep(1000);  // until the first request has stalled
        }
        WriteBytes(served_ / "Program.bin.new", replacement);
        fs::rename(served_ / "Program.bin.new", served_ / "Program.bin");
    });
    const int result = Fetch(server.Url("/Program.bin"));
    replacer.join();
    std::istringstream lines(server.IfRanges());
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "-") << server.Output();
    if (c.etag && !c.weak) {
        EXPECT_TRUE(second.starts_with("\"")) << server.Output();
    } else {
        EXPECT_TRUE(second.ends_with(" GMT")) << server.Output();
    }
    EXPECT_EQ(result, 0) << console_;
    EXPECT_NE(console_.find("the resumed request got the whole file: the download starts over\n"), std::string::npos)
        << console_;
    EXPECT_TRUE(ReadBytes(Package()) == replacement) << "the new file, whole";
    EXPECT_FALSE(XFER_DownloadWasResumed()) << "one request brought the whole file";
}

// An unchanged file named by a weak ETag resumes with its date: a weak tag sent as If-Range
// would get the whole file again.
TEST_F(HttpDownload, AWeakEtagIsNeverSentAsIfRange) {
    const std::vector<uint8_t> bytes = Serve(300000);
    HttpServer server("127.0.0.151", served_.path(), {.stallAfter = 100000, .weakEtag = true});
    ASSERT_TRUE(server.ready()) << server.Output();
    ASSERT_EQ(Fetch(server.Url("/Program.bin")), 0) << console_;
    std::istringstream lines(server.IfRanges());
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_TRUE(second.ends_with(" GMT")) << server.Output();
    EXPECT_EQ(server.Ranges(), "-\nbytes=100000-\n") << server.Output();
    EXPECT_TRUE(ReadBytes(Package()) == bytes);
    EXPECT_TRUE(XFER_DownloadWasResumed());
}

INSTANTIATE_TEST_SUITE_P(Validators, Resume,
                         ::testing::Values(ResumeCase{"ByEtag", true, false},
                                           ResumeCase{"ByDateWithoutEtag", false, false},
                                           ResumeCase{"ByDateBesideAWeakEtag", true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// During the download its reports publish half the download rate; afterwards the job's
// values are folded with the finished download.
TEST_F(HttpDownload, ProgressFoldsIntoTheFirstHalf) {
    Serve(3 * kMiB);
    HttpServer server("127.0.0.62", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    ASSERT_EQ(Fetch(server.Url("/Program.bin")), 0) << console_;
    const std::vector<int> published = Published();
    ASSERT_GT(published.size(), 2U);
    EXPECT_EQ(published.front(), 0);
    EXPECT_TRUE(std::is_sorted(published.begin(), published.end()));
    EXPECT_EQ(published.back(), 50);
    UPDATE_SetRate(60);
    EXPECT_EQ(ReadFileText(device_ / "tmp/update_rate.log"), "80");
    EXPECT_EQ(COM_GetStatus().iRate, 80);
}

struct StallCase {
    const char* name;
    bool deviceRoot;
    const char* speedup;
    unsigned seconds;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StallTime : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallTime, FollowsTheSimulatedSpeedUpOnlyOnADevice) {
    const StallCase& c = GetParam();
    TempDir root("st");
    // An empty root is no device root.
    ScopedPlatformRoot sysroot(c.deviceRoot ? root.path() : "", c.speedup);
    EXPECT_EQ(XFER_StallSeconds(), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Rules, StallTime,
                         ::testing::Values(StallCase{"Device", true, "", 30}, StallCase{"DeviceTenTimes", true, "10", 3},
                                           StallCase{"DeviceSevenTimes", true, "7", 4},
                                           StallCase{"NeverBelowOneSecond", true, "1000", 1},
                                           StallCase{"OutsideADeviceRoot", false, "1000", 30}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
