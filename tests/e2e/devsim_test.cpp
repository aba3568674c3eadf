// The devsim program's own command line: help, option errors, and the roots it accepts.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/devroot.h"
#include "support/servers.h"

namespace fs = std::filesystem;

namespace {

class DevsimHelp : public ::testing::TestWithParam<const char*> {};

TEST_P(DevsimHelp, PrintsTheUsageAndSucceeds) {
    RunResult run = RunProgram({DEVSIM_BIN, GetParam()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("usage: devsim create ROOT [options]\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Words, DevsimHelp, ::testing::Values("-h", "--help"),
                         [](const auto& test) { return std::string(test.param[1] == '-' ? "Long" : "Short"); });

TEST(Devsim, UnknownOptionIsReportedOnce) {
    TempDir base("dv");
    RunResult run = RunProgram({DEVSIM_BIN, "create", base / "r", "--bogus"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "devsim: unknown option --bogus\n");
}

// The tool refuses a program path of more than 63 characters; ROOT/tmp/memupdate is the
// longest it runs from.
struct RootCase {
    const char* name;
    size_t programPathLength;
    bool refused;
};
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class DevsimRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(DevsimRoot, RootWhoseProgramPathWouldBeTooLongIsRefused) {
    const RootCase& c = GetParam();
    TempDir base("dv");
    const std::string suffix = "/tmp/memupdate";
    const std::string prefix = base.path() + "/";
    const std::string root = prefix + std::string(c.programPathLength - suffix.size() - prefix.size(), 'r');
    ASSERT_EQ((root + suffix).size(), c.programPathLength);
    RunResult run = RunProgram({DEVSIM_BIN, "create", root, "--compact"});
    if (c.refused) {
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("devsim: root " + root + " is too long: the update tool's program path " + root +
                               suffix + " would have 64 characters (at most 63)"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(root));
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::exists(root + "/dev/mtd5"));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, DevsimRoot,
                         ::testing::Values(RootCase{"Of63", 63, false}, RootCase{"Of64", 64, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The device's tftp and ftpget run the system's busybox applets, yet are files of the
// device: replacing one in a test never writes through a link into the host's busybox.
TEST(Devsim, TransferToolsAreTheDevicesOwnFiles) {
    DevRoot device;
    for (const char* applet : {"tftp", "ftpget"}) {
        EXPECT_FALSE(fs::is_symlink(device / (std::string("bin/") + applet))) << applet;
        RunResult run = device.Run({applet});
        EXPECT_NE(run.err.find(std::string("Usage: ") + applet), std::string::npos) << applet << ": " << run.err;
    }
}

}  // namespace
