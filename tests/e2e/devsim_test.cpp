// The devsim program's own command line: help, option errors, and the roots it accepts.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/devroot.h"
#include "support/servers.h"
#include "support/temp_dir.h"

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

// The device's flash tools start devsim itself, without a shell: the kernel runs it as the
// interpreter their first line names, and the device is the one the tool's path names, whatever
// UPDATE_SYSROOT says. They are the device's own files: a test that takes a program's mode away
// changes that device only, never devsim.
TEST(Devsim, FlashToolsStartDevsimWithoutAShell) {
    TempDir programs("dp");
    const std::string devsim = programs / "devsim";
    fs::copy_file(DEVSIM_BIN, devsim);
    fs::permissions(devsim, fs::perms::owner_all);
    TempDir dir("dv");
    ASSERT_EQ(RunProgram({devsim, "create", dir.path(), "--compact"}).status, 0);
    for (const char* tool : {"nandwrite", "nandwrite_mboot", "ubiupdatevol"}) {
        const std::string program = dir / (std::string("usr/sbin/") + tool);
        EXPECT_FALSE(fs::is_symlink(program)) << tool;
        EXPECT_EQ(ReadFileText(program).rfind("#!" + devsim + " tool\n", 0), 0u) << tool;
    }

    const std::string image = programs / "image.bin";
    WriteBytes(image, PatternBytes(4096, 3));
    RunResult run = RunProgram({dir / "usr/sbin/nandwrite", "-p", dir / "dev/mtd6", "-g", "0", "-l", "4096", image},
                               {"UPDATE_SYSROOT=/tmp/no-such-device"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> flash = ReadBytes(dir / "dev/mtd6");
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 4096, PatternBytes(4096, 3).begin()));
    EXPECT_NE(ReadFileText(dir / "sim/events.log").find("nandwrite -p " + dir / "dev/mtd6"), std::string::npos);

    fs::permissions(dir / "usr/sbin/nandwrite", fs::perms::owner_read);
    EXPECT_EQ(fs::status(devsim).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

}  // namespace
