// The entry's exit statuses and messages, run as the real binary on a simulated device.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/simulated_device.h"

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=1000"};

bool IsHelpText(const std::string& out) {
    return out.rfind("Update v2.01\nupdate software of device.\n\n", 0) == 0 &&
           out.ends_with("        -help     print help\n");
}

TEST(Entry, NoWordsPrintsHelpAndFails) {
    SimulatedDevice device;
    RunResult r = device.Update({}, kFast);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(IsHelpText(r.out)) << r.out;
    EXPECT_EQ(device.Events(), "");
}

// A request that downloads nothing starts without libcurl and Mini-XML: the loader never
// looks for them (the HTTP tests show that a download still finds libcurl).
TEST(Entry, StartsWithoutTheLibrariesOfItsDownloads) {
    if (!UPDATE_LAZY_LIBS) {
        GTEST_SKIP() << "this build links libcurl and Mini-XML in";
    }
    SimulatedDevice device;
    RunResult help = device.Update({"-h"}, {"UPDATE_SIM_SPEEDUP=1000", "LD_DEBUG=libs"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("libstdc++"), std::string::npos) << "the loader's report: " << help.err;
    EXPECT_EQ(help.err.find("libcurl"), std::string::npos) << help.err;
    EXPECT_EQ(help.err.find("libmxml"), std::string::npos) << help.err;
}

TEST(Entry, InformationalAndAppletWords) {
    SimulatedDevice device;
    RunResult help = device.Update({"-h"}, kFast);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(IsHelpText(help.out));

    // "update" as the first word runs the same request again.
    RunResult again = device.Update({"update", "-h"}, kFast);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, help.out);
    RunResult bare = device.Update({"update"}, kFast);
    EXPECT_EQ(bare.status, 255);
    EXPECT_EQ(bare.out, help.out);

    // "-loop" with no image word is informational: the help text.
    RunResult loop = device.Update({"-local", "/tmp/", "-loop"}, kFast);
    EXPECT_EQ(loop.status, 0);
    EXPECT_EQ(loop.out, help.out);

    // "-fix" takes the repair hook, which has nothing to do.
    RunResult fix = device.Update({"-fix", "1"}, kFast);
    EXPECT_EQ(fix.status, 0);
    EXPECT_EQ(fix.out, "");
    EXPECT_EQ(device.Events(), "");
}

TEST(Entry, WordWithoutDashIsNoApplet) {
    SimulatedDevice device;
    // "tftp" reaches the parser as an unknown word; the relaunch finds no server address.
    RunResult r = device.Update({"tftp", "1.2.3.4", "all"}, kFast);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(IsHelpText(r.out));
    EXPECT_FALSE(std::filesystem::exists(device / "var/log/update.log"));
}

TEST(Entry, CountCheckFailureGivesHelp) {
    SimulatedDevice device;
    RunResult r = device.Update({"-tftp", "1.2.3.4"}, kFast);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(IsHelpText(r.out));
}

TEST(Entry, RejectedAddressAfterTheLogOpens) {
    SimulatedDevice device;
    RunResult r = device.Update({"-tftp", "192.168.1", "all", "-check"}, kFast);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("ip address  error(i)\ninvalid remote address: 192.168.1\n"), std::string::npos) << r.out;
    std::string log = ReadFileText(device / "var/log/update.log");
    EXPECT_NE(log.find("]invalid remote address: 192.168.1\n"), std::string::npos) << log;
    EXPECT_EQ(ReadFileText(device / "sim/reboot.log"), "");
}

TEST(Entry, UnopenableLogDoesNotStopTheRun) {
    SimulatedDevice device;
    std::filesystem::create_directories(device / "var/log/update.log");  // a directory: fopen fails
    RunResult r = device.Update({"-tftp", "192.168.1.1x", "all", "-check"}, kFast);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("Open log file " + (device / "var/log/update.log") + " failed\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("invalid remote address: 192.168.1.1x\n"), std::string::npos);
}

// A remote path that starts with "-" would reach ftpget as an option of its own ("-uevil"
// logs in as another user, "-pX" replaces the password): it is refused before any fetch,
// on the job path and on the relaunch path.
class OptionLikePath : public ::testing::TestWithParam<bool> {};

TEST_P(OptionLikePath, IsRefusedBeforeTheFetch) {
    SimulatedDevice device;
    std::vector<std::string> words = {"-ftp", "127.0.0.1", "-path", "-uevil", "all", "-wait"};
    if (GetParam()) {
        words.push_back("-newword");
    }
    RunResult r = device.Update(words, kFast);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("invalid remote path: -uevil (a path may not start with \"-\")\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("loading"), std::string::npos) << r.out;
    EXPECT_EQ(device.Events(), "");  // nothing stopped, nothing written
    EXPECT_EQ(device.Reboots(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, OptionLikePath, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Relaunch" : "Job"; });

}  // namespace
