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
    EXPECT_EQ(run.out.rfind("usage: devsim SUBCOMMAND [OPTION...] [ARG...]\nsubcommands:\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Words, DevsimHelp, ::testing::Values("-h", "--help"),
                         [](const auto& test) { return std::string(test.param[1] == '-' ? "Long" : "Short"); });

// A wrong command line: exit 2 and one line naming the mistake, with the valid names of a
// fixed set.
struct WordsCase {
    const char* name;
    std::vector<std::string> words;  // after devsim; {ROOT} is a fresh device
    std::string err;
};
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

const WordsCase kWordsCases[] = {
    {"UnknownOption", {"create", "{BASE}/r", "--bogus"}, "devsim: unknown option --bogus (see devsim create --help)\n"},
    {"UnknownSubcommand", {"make", "{ROOT}"},
     "devsim: unknown subcommand 'make' (create, run, verify, env, watch, power-on, tool) (see devsim --help)\n"},
    {"UnknownKind", {"verify", "{ROOT}", "{ROOT}/p.bin", "kernell"},
     "devsim: unknown kind 'kernell' (uboot, config, kernel, program, activex) (see devsim verify --help)\n"},
    {"BadValue", {"create", "{BASE}/r", "--flash", "emmc"}, "devsim: bad value 'emmc' for --flash (see devsim create --help)\n"},
    {"RunWithoutDashDash", {"run", "{ROOT}", "true", "x"},
     "devsim: the command follows \"--\": devsim run ROOT -- COMMAND (see devsim run --help)\n"},
    {"WatchWithTwoRoots", {"watch", "{ROOT}", "{ROOT}"}, "devsim: unexpected operand '{ROOT}' (see devsim watch --help)\n"},
    {"MissingValue", {"watch", "{ROOT}", "--timeout"}, "devsim: option --timeout wants a value (see devsim watch --help)\n"},
};

class DevsimWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(DevsimWords, ExitTwoAndOneLine) {
    const WordsCase& c = GetParam();
    TempDir base("dv");
    DevRoot device;
    auto fill = [&](std::string text) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{ROOT}", device.path()},
                                          std::pair<std::string, std::string>{"{BASE}", base.path()}}) {
            for (size_t at; (at = text.find(mark)) != std::string::npos;) {
                text.replace(at, mark.size(), value);
            }
        }
        return text;
    };
    std::vector<std::string> argv = {DEVSIM_BIN};
    for (const std::string& word : c.words) {
        argv.push_back(fill(word));
    }
    const RunResult run = RunProgram(argv);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, fill(c.err));
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Words, DevsimWords, ::testing::ValuesIn(kWordsCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The options take "--opt=value" as well as "--opt value", two-word values included.
TEST(Devsim, CreateTakesBothOptionForms) {
    TempDir base("dv");
    const RunResult run = RunProgram({DEVSIM_BIN, "create", base / "r", "--compact", "--board=NVR-X", "--pub",
                                      "B1A20P09", "--build-date", "2027-01-02", "03:04:05"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileText(base / "r/proc/board_type"), "NVR-X\n");
    EXPECT_EQ(ReadFileText(base / "r/program/.version"),
              "PUB:B1A20P09\nNEW:V5.20.01\nINN:5.20.01.0001\nBUILD:2027-01-02 03:04:05\n");
}

// A device made again over an old one would erase its flash: only with --force, and never
// into a folder that holds something else.
TEST(Devsim, CreateOverAnExistingRootWantsForce) {
    DevRoot device;
    WriteFileText(device / "mnt/usb/Program.bin", "package");
    WriteBytes(device / "dev/mtd5", std::vector<uint8_t>(4096, 0x11));
    const RunResult refused = RunProgram({DEVSIM_BIN, "create", device.path(), "--compact"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "devsim: " + device.path() +
                               " already holds a simulated device: --force lays it out afresh (the flash erased, "
                               "files such as a package under mnt/ kept)\n");
    EXPECT_EQ(ReadBytes(device / "dev/mtd5"), std::vector<uint8_t>(4096, 0x11));

    const RunResult forced = RunProgram({DEVSIM_BIN, "create", device.path(), "--compact", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    const std::vector<uint8_t> flash = ReadBytes(device / "dev/mtd5");
    EXPECT_TRUE(!flash.empty() && std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(ReadFileText(device / "mnt/usb/Program.bin"), "package");

    TempDir other("dv");
    WriteFileText(other / "notes.txt", "mine");
    const RunResult foreign = RunProgram({DEVSIM_BIN, "create", other.path(), "--compact"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err, "devsim: " + other.path() +
                               " is not empty: a device is laid out in a new or empty folder (--force: over what it "
                               "holds)\n");
    EXPECT_FALSE(fs::exists(other / "dev"));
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
