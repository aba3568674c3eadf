// No download larger than the device can take: a reply that announces more than /tmp can
// hold (or more than any package of the device's flash) ends before its body, and a body
// without a length is cut off at the same bound; nothing of it is left in /tmp. On a keyed
// device the recorder keeps running and nothing reboots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/scoped_mount.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

// A small RAM /tmp for the device: 20 MiB besides the copy of the tool the run makes there.
std::unique_ptr<ScopedMount> SmallTmp(const SimulatedDevice& device) {
    const uintmax_t tool = fs::file_size(UPDATE_BIN) >> 20;
    return std::make_unique<ScopedMount>(device / "tmp", "size=" + std::to_string(tool + 21) + "m,mode=1777");
}

struct Oversize {
    const char* name;
    const char* address;
    bool keyed;
    bool smallTmp;   // a /tmp of 20 MiB beside the tool's own copy (needs root to mount)
    HttpBehaviour behaviour;
    size_t served;   // bytes of the served file
    const char* said;
    int reboots;
};

HttpBehaviour Claiming(long long length) {
    HttpBehaviour behaviour;
    behaviour.claimLength = length;
    return behaviour;
}
HttpBehaviour Endless() {
    HttpBehaviour behaviour;
    behaviour.endless = true;
    return behaviour;
}

const Oversize kOversizes[] = {
    {"KeyedAnnouncesATerabyte", "127.0.0.120", true, false, Claiming(1000000000000), 20000,
     "download refused: the server announces more than the ", 0},
    {"KeylessAnnouncesATerabyte", "127.0.0.121", false, false, Claiming(1000000000000), 20000,
     "download refused: the server announces more than the ", 3},
    {"KeyedLargerThanTheFreeRam", "127.0.0.122", true, true, {}, 24 * 1024 * 1024,
     "download refused: the server announces more than the ", 0},
    {"KeyedEndlessBody", "127.0.0.123", true, true, Endless(), 64 * 1024, "download stopped: more than the ", 0},
};

void PrintTo(const Oversize& row, std::ostream* out) { *out << row.name; }

class OversizeDownload : public ::testing::TestWithParam<Oversize> {};

TEST_P(OversizeDownload, EndsAtTheBoundAndLeavesNothing) {
    const Oversize& row = GetParam();
    SimulatedDevice device;
    std::unique_ptr<ScopedMount> tmp;
    if (row.smallTmp) {
        tmp = SmallTmp(device);
        if (!tmp->mounted()) {
            GTEST_SKIP() << "a small /tmp cannot be mounted: " << tmp->error();
        }
    }
    TempDir served{"hl"};
    WriteBytes(served / "Program.bin", PatternBytes(row.served, 3));
    TempDir keys{"ky"};
    if (row.keyed) {
        TrustKey(device.path(), WriteTestKey(keys.path(), "release", 1));
    }
    HttpServer server(row.address, served.path(), row.behaviour);
    ASSERT_TRUE(server.ready()) << server.Output();

    RunResult r = device.Run({"timeout", "60", UPDATE_BIN, "-skydock", server.Url("/Program.bin"), "all", "-wait"},
                             kFast);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find(row.said), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bytes this device can take ("), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
    EXPECT_FALSE(fs::exists(device / "tmp/download_stat.log"));
    EXPECT_EQ(device.Events().find("killall daemon core"), std::string::npos) << device.Events();
    EXPECT_EQ(device.Reboots(), row.reboots);
}

INSTANTIATE_TEST_SUITE_P(Replies, OversizeDownload, ::testing::ValuesIn(kOversizes),
                         [](const ::testing::TestParamInfo<Oversize>& row) { return std::string(row.param.name); });

// What fits is fetched as before, next to the bound: a package in a small /tmp.
TEST(DownloadLimit, APackageThatFitsIsFetched) {
    SimulatedDevice device;
    std::unique_ptr<ScopedMount> tmp = SmallTmp(device);
    if (!tmp->mounted()) {
        GTEST_SKIP() << "a small /tmp cannot be mounted: " << tmp->error();
    }
    TempDir served{"hl"};
    TestPackage options;
    options.withUpdateTool = false;
    WriteTestPackage(served.path(), MakeTestImages(), options);
    HttpServer server("127.0.0.124", served.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device.Update({"-skydock", server.Url("/Program.bin"), "all", "-check"}, kFast);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
