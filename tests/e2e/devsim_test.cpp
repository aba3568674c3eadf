// The devsim program's own command line: help, option errors, and the roots it accepts.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/profile.h"
#include "support/keys.h"
#include "support/servers.h"
#include "support/simulated_device.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

extern char** environ;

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
     "devsim: unknown subcommand 'make' (create, run, verify, env, setenv, status, watch, power-on, tool) (see devsim "
     "--help)\n"},
    {"UnknownKind", {"verify", "{ROOT}", "{ROOT}/p.bin", "kernell"},
     "devsim: unknown kind 'kernell' (uboot, config, kernel, program, activex) (see devsim verify --help)\n"},
    {"BadValue", {"create", "{BASE}/r", "--flash", "emmc"}, "devsim: bad value 'emmc' for --flash (see devsim create --help)\n"},
    {"RunWithoutDashDash", {"run", "{ROOT}", "true", "x"},
     "devsim: the command follows \"--\": devsim run ROOT -- COMMAND (see devsim run --help)\n"},
    {"RunOfOneWordWithoutDashDash", {"run", "{ROOT}", "true"},
     "devsim: the command follows \"--\": devsim run ROOT -- COMMAND (see devsim run --help)\n"},
    {"RunWithoutACommand", {"run", "{ROOT}", "--"},
     "devsim: no command after \"--\": devsim run ROOT -- COMMAND (see devsim run --help)\n"},
    {"WatchWithTwoRoots", {"watch", "{ROOT}", "{ROOT}"}, "devsim: unexpected operand '{ROOT}' (see devsim watch --help)\n"},
    {"MissingValue", {"watch", "{ROOT}", "--timeout"}, "devsim: option --timeout wants a value (see devsim watch --help)\n"},
};

class DevsimWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(DevsimWords, ExitTwoAndOneLine) {
    const WordsCase& c = GetParam();
    TempDir base("dv");
    SimulatedDevice device;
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

// The options take "--opt=value" as well as "--opt value"; the build date is one value of
// two words, so the option after it stays an option.
TEST(Devsim, CreateTakesBothOptionForms) {
    TempDir base("dv");
    const RunResult run = RunProgram({DEVSIM_BIN, "create", base / "r", "--board=NVR-X", "--pub", "B1A20P09",
                                      "--build-date=2027-01-02 03:04:05", "--compact"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileText(base / "r/proc/board_type"), "NVR-X\n");
    EXPECT_EQ(ReadFileText(base / "r/program/.version"),
              "PUB:B1A20P09\nNEW:V5.20.01\nINN:5.20.01.0001\nBUILD:2027-01-02 03:04:05\n");
    EXPECT_EQ(ReadFileText(base / "r/sys/class/mtd/mtd5/size"), "4194304\n") << "--compact was taken";
}

// Every option is judged before the root is touched: a refused one leaves an earlier device
// as it was (--force included) and makes no folder where none was.
struct RefusedCase {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::string err;  // {BASE}: a scratch folder; {ROOT}: the root
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const std::string kSeeHelp = " (see devsim create --help)\n";
const RefusedCase kRefusedCases[] = {
    {"MissingKeyFile", {"--trusted-key", "{BASE}/nofile.pub"}, 1,
     "devsim: --trusted-key {BASE}/nofile.pub: No such file or directory\n"},
    {"PrivateKeyFile", {"--trusted-key", "{BASE}/private.pem"}, 1,
     "devsim: --trusted-key {BASE}/private.pem: no PEM public key (openssl pkey -in KEY -pubout)\n"},
    {"MissingDevcap", {"--devcap", "{BASE}/none.xml"}, 1, "devsim: --devcap {BASE}/none.xml: No such file or directory\n"},
    {"UnknownTool", {"--fail-tool", "nosuch:1"}, 2,
     "devsim: bad value 'nosuch:1' for --fail-tool (NAME:N, NAME one of nandwrite, nandwrite_mboot, ubiupdatevol, "
     "loadtools, flash_tool; N a count or always)" + kSeeHelp},
    {"ToolCountNotANumber", {"--fail-tool", "nandwrite:bogus"}, 2,
     "devsim: bad value 'nandwrite:bogus' for --fail-tool (NAME:N, NAME one of nandwrite, nandwrite_mboot, "
     "ubiupdatevol, loadtools, flash_tool; N a count or always)" + kSeeHelp},
    {"DelayOfAnUnknownTool", {"--tool-delay", "nandwrit:3"}, 2,
     "devsim: bad value 'nandwrit:3' for --tool-delay (NAME:S, NAME one of nandwrite, nandwrite_mboot, "
     "ubiupdatevol, loadtools, flash_tool; S seconds)" + kSeeHelp},
    {"BadBlockOfANodeTheDeviceLacks", {"--bad-block", "mtd9:1"}, 2,
     "devsim: --bad-block mtd9:1: the device has no mtd9 (its flash nodes are mtd1 to mtd7)" + kSeeHelp},
    {"BadBlockPastThePartition", {"--bad-block", "mtd5:99999"}, 2,
     "devsim: --bad-block mtd5:99999: mtd5 has blocks 0 to 31" + kSeeHelp},
    {"StuckBitPastThePartition", {"--stuck-bit", "mtd4:2097152:1"}, 2,
     "devsim: --stuck-bit mtd4:2097152:1: mtd4 has bytes 0 to 2097151" + kSeeHelp},
    {"UnlockFaultWithoutAChip", {"--unlock-fails"}, 2,
     "devsim: --unlock-fails: the device has no mtd0 (its flash nodes are mtd1 to mtd7; the whole chip mtd0 is "
     "--flash nor's)" + kSeeHelp},
    {"PageSizeOfThree", {"--page-size", "3"}, 2,
     "devsim: bad value '3' for --page-size: a power of two that divides the 131072-byte erase block" + kSeeHelp},
    {"EraseSizeThatDoesNotDivide", {"--erase-size", "3000"}, 2,
     "devsim: bad value '3000' for --erase-size: mtd1 (786432 bytes) is not a whole number of such blocks" + kSeeHelp},
    {"UnknownRootFileSystem", {"--rootfs", "ext4"}, 2,
     "devsim: bad value 'ext4' for --rootfs (ramfs, jffs2, yaffs2 or squashfs)" + kSeeHelp},
    {"BuildDateWithoutTime", {"--build-date=2026-01-01"}, 2,
     "devsim: bad value '2026-01-01' for --build-date (one word of date and time: --build-date='2026-11-02 "
     "10:11:12')" + kSeeHelp},
};

class DevsimRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DevsimRefused, BeforeTheRootIsTouched) {
    const RefusedCase& c = GetParam();
    TempDir base("dv");
    WriteFileText(base / "private.pem", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n");
    auto fill = [&](std::string text) {
        for (size_t at; (at = text.find("{BASE}")) != std::string::npos;) {
            text.replace(at, 6, base.path());
        }
        return text;
    };
    std::vector<std::string> options;
    for (const std::string& option : c.options) {
        options.push_back(fill(option));
    }
    // A new folder: nothing made.
    std::vector<std::string> argv = {DEVSIM_BIN, "create", base / "new", "--compact"};
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult fresh = RunProgram(argv);
    EXPECT_EQ(fresh.status, c.status);
    EXPECT_EQ(fresh.err, fill(c.err));
    EXPECT_FALSE(fs::exists(base / "new"));
    // An earlier device with --force: its flash and files as they were.
    SimulatedDevice device;
    WriteBytes(device / "dev/mtd5", std::vector<uint8_t>(4096, 0x11));
    argv[2] = device.path();
    argv.push_back("--force");
    const RunResult forced = RunProgram(argv);
    EXPECT_EQ(forced.status, c.status);
    EXPECT_EQ(forced.err, fill(c.err));
    EXPECT_EQ(ReadBytes(device / "dev/mtd5"), std::vector<uint8_t>(4096, 0x11));
    EXPECT_TRUE(fs::exists(device / "program/.version"));
}

INSTANTIATE_TEST_SUITE_P(Options, DevsimRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Every file of a device, relative to its root, with its bytes.
std::map<std::string, std::string> DeviceFiles(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files[fs::relative(entry.path(), root).string()] =
                entry.is_regular_file() && entry.file_size() < 65536 ? ReadFileText(entry.path()) : "";
        }
    }
    return files;
}

// create --force over a used device lays out what create alone lays out: nothing of the
// earlier device's faults, delays, keys, records or RAM survives; a package under mnt/ does.
TEST(Devsim, ForceMakesAFreshDevice) {
    TempDir base("dv");
    const TestKey key = WriteTestKey(base.path(), "release", 1);
    SimulatedDevice used({"--compact", "--bad-block", "mtd5:1", "--tool-delay", "nandwrite:3", "--fail-tool",
                          "loadtools:always", "--trusted-key", key.publicPem, "--power-cut", "40"});
    WriteFileText(used / "sim/faults/mtd6", "write-fail 1\n");
    WriteFileText(used / "tmp/update_rate.log", "60");
    WriteFileText(used / "tmp/busybox", "#!/bin/sh\n");
    WriteFileText(used / "sim/mtd.log", "MEMERASE\n");
    WriteFileText(used / "sim/reboot.log", "signal 15 to process 1\n");
    WriteFileText(used / "sim/flash-requests", "39\n");
    WriteFileText(used / "mnt/usb/Program.bin", "package");

    const RunResult forced = RunProgram({DEVSIM_BIN, "create", used.path(), "--compact", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    TempDir other("dv");
    ASSERT_EQ(RunProgram({DEVSIM_BIN, "create", other / "d", "--compact"}).status, 0);
    std::map<std::string, std::string> expected = DeviceFiles(other / "d");
    expected["mnt/usb/Program.bin"] = "package";
    std::map<std::string, std::string> got = DeviceFiles(used.path());
    // The devices' own paths differ: compare the files that name them by name only.
    for (auto* files : {&expected, &got}) {
        for (const char* named : {"etc/fw_env.config", "etc/fw_env.backenv.config"}) {
            (*files)[named] = "";
        }
    }
    EXPECT_EQ(got, expected);
}

// A device made again over an old one would erase its flash: only with --force, and never
// into a folder that holds something else.
TEST(Devsim, CreateOverAnExistingRootWantsForce) {
    SimulatedDevice device;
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

// create --profile lays out a device of any profile the package tool can target: a node for
// each device its slots name, of the size its partition table gives (and on NOR at the place
// on the chip the table gives), the flash kind of the profile, the profile noted for the
// device's own tools.
struct ProfileCase {
    const char* name;
    uint32_t key;
    bool compact;
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class DevsimProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(DevsimProfile, LaysOutTheProfilesFlash) {
    const ProfileCase& c = GetParam();
    TempDir base("dv");
    std::vector<std::string> argv = {DEVSIM_BIN, "create", base / "d", "--profile", std::to_string(c.key)};
    if (c.compact) {
        argv.emplace_back("--compact");
    }
    const RunResult run = RunProgram(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    const DEVICE_PROFILE_S* profile = UPDATE_FindProfile(c.key)->pstProfile;
    const PARTITION_INFO_S* table = UPDATE_FindPartTable(c.key)->pstTable;
    const bool nor = profile->uiFlashType == FLASH_TYPE_NOR;
    EXPECT_EQ(ReadFileText(base / "d/sim/profile"), std::to_string(c.key) + "\n");
    EXPECT_EQ(fs::exists(base / "d/dev/mtd0"), nor);
    for (uint32_t slot = 1; slot < PROFILE_SLOT_BUTT; ++slot) {
        const char* device = profile->astSlot[slot].pszDevice;
        if (device == nullptr) {
            continue;
        }
        const std::string node = std::string(device).substr(5);  // "mtd4"
        const std::string sys = base / ("d/sys/class/mtd/" + node);
        EXPECT_TRUE(fs::is_regular_file(base / ("d" + std::string(device)))) << device;
        EXPECT_EQ(ReadFileText(sys + "/type"), nor ? "nor\n" : "nand\n") << device;
        const int row = COM_SlotPartitionRow(static_cast<PROFILE_SLOT_E>(slot));
        if (c.compact || row < 0 || table[row].ulSize == 0) {
            continue;
        }
        EXPECT_EQ(ReadFileText(sys + "/size"), std::to_string(table[row].ulSize) + "\n") << device;
        EXPECT_EQ(ReadFileText(sys + "/erasesize"), std::to_string(table[row].ulEraseSize) + "\n") << device;
        if (nor) {
            EXPECT_EQ(ReadFileText(sys + "/offset"), std::to_string(table[row].ulOffset) + "\n") << device;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, DevsimProfile,
                         ::testing::Values(ProfileCase{"Nand2", 2, false}, ProfileCase{"Nor3WithSlaves", 3, false},
                                           ProfileCase{"Nor4", 4, false}, ProfileCase{"Nand6Compact", 6, true},
                                           ProfileCase{"Nand7Compact", 7, true}, ProfileCase{"Nand8", 8, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A profile that keeps its images on disks is no flash device: said so, nothing made.
TEST(Devsim, ProfileWithoutFlashIsRefused) {
    TempDir base("dv");
    const RunResult run = RunProgram({DEVSIM_BIN, "create", base / "d", "--profile", "5"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "devsim: profile 5 keeps its images on /dev/sda1, no MTD flash: devsim lays out flash only (see "
                       "devsim create --help)\n");
    EXPECT_FALSE(fs::exists(base / "d"));
}

// The device's profile rules what its tools and devsim verify take for each slot: on
// profile 4 the ActiveX partition is mtd7.
TEST(Devsim, VerifyComparesTheSlotsOfTheDevicesProfile) {
    TempDir base("dv");
    ASSERT_EQ(RunProgram({DEVSIM_BIN, "create", base / "d", "--profile", "4"}).status, 0);
    WriteBytes(base / "web.img", PatternBytes(70000, 3));
    const RunResult made = RunProgram({FWPACK_BIN, "create", base / "p.bin", "--profile", "4", "--inner", "1", "--pub",
                                       "B1A21P00", "--board", "NVR-N8-NAND", "--image",
                                       "activex=" + (base / "web.img") + ":0x800000"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<uint8_t> node = ReadBytes(base / "d/dev/mtd7");
    const std::vector<uint8_t> image = PatternBytes(70000, 3);
    std::copy(image.begin(), image.end(), node.begin());
    WriteBytes(base / "d/dev/mtd7", node);
    const RunResult verify = RunProgram({DEVSIM_BIN, "verify", base / "d", base / "p.bin", "activex"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, "/dev/mtd7 activex: ok: 70000 bytes (68.4 KiB)\n");
}

// Processes whose command line is the words given.
int ProcessesRunning(const std::vector<std::string>& words) {
    std::string wanted;
    for (const std::string& word : words) {
        wanted += word + '\0';
    }
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            count += ReadFileText(entry.path() / "cmdline") == wanted ? 1 : 0;
        }
    }
    return count;
}

// kill PID of devsim run (what a CI runner or Python's terminate() sends) reaches every
// process of the device; devsim run waits for them and ends with the command's status.
TEST(Devsim, RunHandsASignalToTheDeviceAndWaits) {
    SimulatedDevice device;
    const std::string linger = device / "tmp/linger";
    WriteFileText(linger, "#!/bin/sh\necho started > " + device / "tmp/started" + "\n/bin/sleep 30\n");
    fs::permissions(linger, fs::perms::owner_all);
    const std::string script = "trap 'echo term > " + device / "tmp/term" + "; exit 3' TERM; " + linger + " & wait";
    std::vector<std::string> words = {DEVSIM_BIN, "run", device.path(), "--", "/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t run = 0;
    ASSERT_EQ(posix_spawn(&run, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 500 && !fs::exists(device / "tmp/started"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ProcessesRunning({"/bin/sh", linger}), 1);
    ASSERT_EQ(kill(run, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(ReadFileText(device / "tmp/term"), "term\n");
    EXPECT_EQ(ProcessesRunning({"/bin/sh", linger}), 0) << "a process of the device outlived devsim run";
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
    SimulatedDevice device;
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
