// devsim's views of a simulated device: its boot environment (also as the boot loader's
// fw_printenv reads it), a live watch over a real update, and the same words for the
// same fault in every subcommand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <regex>

#include "support/bootenv_reader.h"
#include "support/json_reader.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/simulated_device.h"

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};
const std::string kVariables =
    "  bootdelay=1\n"
    "  baudrate=115200\n"
    "  bootargs=console=ttyAMA0,115200 mem=256M\n"
    "  bootcmd=nand read 0x82000000 0xD40000 0x800000;bootm\n";

std::string CrcText(const std::vector<uint8_t>& copy) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x%02x%02x%02x", copy[3], copy[2], copy[1], copy[0]);
    return text;
}

TEST(DevsimEnv, ShowsBothCopiesWithTheSizeTheyAreSealedFor) {
    SimulatedDevice device;
    const std::vector<uint8_t> primary = ReadBytes(device / "dev/mtd2");
    const RunResult fresh = RunProgram({DEVSIM_BIN, "env", device.path()});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out, "/dev/mtd2 (env): sealed for 512 KiB (0x80000), CRC " + CrcText(primary) + " valid\n" +
                             kVariables + "/dev/mtd7 (backenv): sealed for 512 KiB (0x80000), CRC " +
                             CrcText(primary) + " valid\n" + kVariables);

    // The backup resealed for the small environment, the primary with one data byte changed.
    std::vector<uint8_t> backup = ReadBytes(device / "dev/mtd7");
    BOOTENV_Seal(&backup, 0x20000);
    WriteBytes(device / "dev/mtd7", backup);
    std::vector<uint8_t> broken = primary;
    broken[5] ^= 0x01;
    WriteBytes(device / "dev/mtd2", broken);
    const RunResult changed = RunProgram({DEVSIM_BIN, "env", device.path()});
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.out, "/dev/mtd2 (env): CRC " + CrcText(primary) +
                               " not valid for 128 KiB or 512 KiB: the boot loader rejects this copy\n"
                               "  bnotdelay=1\n" +
                               kVariables.substr(kVariables.find("  baudrate")) +
                               "/dev/mtd7 (backenv): sealed for 128 KiB (0x20000), CRC " + CrcText(backup) +
                               " valid\n" + kVariables);
}

// One variable as fw_printenv NAME prints it, from the copy the boot loader takes; and both
// copies as JSON, every key read back.
TEST(DevsimEnv, OneVariableAndTheCopiesAsJson) {
    SimulatedDevice device;
    const RunResult one = RunProgram({DEVSIM_BIN, "env", device.path(), "baudrate", "bootcmd"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "baudrate=115200\nbootcmd=nand read 0x82000000 0xD40000 0x800000;bootm\n");
    const RunResult none = RunProgram({DEVSIM_BIN, "env", device.path(), "bootdelay", "ethaddr"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "bootdelay=1\n");
    EXPECT_EQ(none.err, "devsim: ethaddr is not defined in /dev/mtd2 (env)\n");

    // The primary broken: the boot loader takes the backup, which says otherwise.
    std::vector<uint8_t> broken = ReadBytes(device / "dev/mtd2");
    broken[5] ^= 0x01;
    WriteBytes(device / "dev/mtd2", broken);
    WriteBytes(device / "dev/mtd7", BOOTENV_Make(0x20000, {"bootdelay=3", "backup=caf\xC3\xA9"}));
    const RunResult backup = RunProgram({DEVSIM_BIN, "env", device.path(), "--json", "bootdelay"});
    EXPECT_EQ(backup.status, 0) << backup.err;
    std::string error;
    EXPECT_EQ(ParseJson(backup.out, &error),
              nlohmann::json({{"format", 1}, {"device", "/dev/mtd7"}, {"variables", {{"bootdelay", "3"}}}}))
        << error << backup.out;

    const RunResult all = RunProgram({DEVSIM_BIN, "env", "--json", device.path()});
    EXPECT_EQ(all.status, 1);  // a copy is not sealed
    const std::vector<uint8_t> backupBytes = ReadBytes(device / "dev/mtd7");
    const nlohmann::json expected = {
        {"format", 1},
        {"root", device.path()},
        {"copies",
         {{{"device", "/dev/mtd2"},
           {"partition", "env"},
           {"state", "invalid"},
           {"sealed_for", nullptr},
           {"crc", broken[0] | broken[1] << 8 | broken[2] << 16 | static_cast<uint32_t>(broken[3]) << 24},
           {"variables",
            {{"bnotdelay", "1"},
             {"baudrate", "115200"},
             {"bootargs", "console=ttyAMA0,115200 mem=256M"},
             {"bootcmd", "nand read 0x82000000 0xD40000 0x800000;bootm"}}}},
          {{"device", "/dev/mtd7"},
           {"partition", "backenv"},
           {"state", "sealed"},
           {"sealed_for", 0x20000},
           {"crc", backupBytes[0] | backupBytes[1] << 8 | backupBytes[2] << 16 |
                       static_cast<uint32_t>(backupBytes[3]) << 24},
           {"variables", {{"bootdelay", "3"}, {"backup", "caf\xC3\xA9"}}}}}},
    };
    EXPECT_EQ(ParseJson(all.out, &error), expected) << error << all.out;
}

// env -n prints a value alone (fw_printenv -n); setenv writes both copies as the boot
// loader's saveenv does: the variables of the copy it takes, sorted by name, sealed for that
// copy's size; without a value the variable goes.
TEST(DevsimEnv, SetenvWritesBothCopiesAsTheBootLoader) {
    SimulatedDevice device;
    const RunResult value = RunProgram({DEVSIM_BIN, "env", device.path(), "-n", "baudrate"});
    EXPECT_EQ(value.status, 0) << value.err;
    EXPECT_EQ(value.out, "115200\n");
    EXPECT_EQ(RunProgram({DEVSIM_BIN, "env", device.path(), "-n", "baudrate", "bootcmd"}).status, 2);

    // The backup resealed for 128 KiB with other variables: the boot loader takes the first.
    WriteBytes(device / "dev/mtd7", BOOTENV_Make(0x20000, {"only=backup"}));
    ASSERT_EQ(RunProgram({DEVSIM_BIN, "setenv", device.path(), "bootdelay", "5"}).status, 0);
    ASSERT_EQ(RunProgram({DEVSIM_BIN, "setenv", device.path(), "ethaddr", "00:11:22:33:44:55"}).status, 0);
    ASSERT_EQ(RunProgram({DEVSIM_BIN, "setenv", device.path(), "arch", "arm"}).status, 0);
    ASSERT_EQ(RunProgram({DEVSIM_BIN, "setenv", device.path(), "baudrate"}).status, 0);
    const std::vector<uint8_t> primary = ReadBytes(device / "dev/mtd2");
    const std::vector<uint8_t> backup = ReadBytes(device / "dev/mtd7");
    EXPECT_EQ(Slice(primary, 0, 0x80000), Slice(backup, 0, 0x80000)) << "both copies hold the same";
    EXPECT_EQ(Slice(primary, 0, 0x80000),
              BOOTENV_Make(0x80000, {"arch=arm", "bootargs=console=ttyAMA0,115200 mem=256M",
                                     "bootcmd=nand read 0x82000000 0xD40000 0x800000;bootm", "bootdelay=5",
                                     "ethaddr=00:11:22:33:44:55"}));

    // No copy the boot loader takes: it would start from its built-in defaults.
    WriteBytes(device / "dev/mtd2", std::vector<uint8_t>(0x80000, 0xFF));
    WriteBytes(device / "dev/mtd7", std::vector<uint8_t>(0x80000, 0xFF));
    const RunResult refused = RunProgram({DEVSIM_BIN, "setenv", device.path(), "bootdelay", "7"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("no sealed environment copy"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadBytes(device / "dev/mtd2"), std::vector<uint8_t>(0x80000, 0xFF));
}

// status tells what the device is as it stands: its profile, versions, keys, and every
// fault, failing or slow program and power cut it was given.
TEST(DevsimStatus, ShowsEverythingTheDeviceWasGiven) {
    TempDir keys("ky");
    const TestKey key = WriteTestKey(keys.path(), "release", 1);
    SimulatedDevice device({"--compact", "--bad-block", "mtd5:1", "--write-fail", "mtd5:3", "--fail-tool",
                            "nandwrite:always", "--fail-tool", "loadtools:2", "--tool-delay", "flash_tool:3",
                            "--trusted-key", key.publicPem, "--power-cut", "40", "--board", "NVR-X"});
    const RunResult status = RunProgram({DEVSIM_BIN, "status", device.path()});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out.substr(0, status.out.find("trusted keys:")),
              "device: " + device.path() + "\n"
              "profile: 8 (NAND flash)\n"
              "board: NVR-X\n"
              "installed: PUB:B1A20P01 NEW:V5.20.01 INN:5.20.01.0001 BUILD:2026-11-02 10:11:12\n"
              "boot loader revision: 58\n"
              "root file system: ramfs\n"
              "nvram driver: present\n");
    EXPECT_TRUE(std::regex_search(status.out, std::regex("\ntrusted keys:\n  release\\.pub\\.pem \\(key [0-9a-f]{16}\\)\n")))
        << status.out;
    EXPECT_NE(status.out.find("private CA: none\n"
                              "faults:\n"
                              "  mtd5: bad 1; write-fail 3\n"
                              "failing tools:\n"
                              "  loadtools: its next 2 calls fail\n"
                              "  nandwrite: every call fails\n"
                              "slow tools:\n"
                              "  flash_tool: 3 s per call\n"
                              "power cut: at flash request 40 (0 so far)\n"
                              "progress: (no update since the start)\n"),
              std::string::npos)
        << status.out;
}

// The boot loader tools read each copy through its own configuration: a two-copy
// configuration expects a flag byte after the CRC, which this environment does not have.
TEST(DevsimEnv, FwPrintenvReadsBothCopies) {
    if (access("/usr/bin/fw_printenv", X_OK) != 0) {
        GTEST_SKIP() << "fw_printenv (libubootenv-tool) is not installed";
    }
    SimulatedDevice device;
    EXPECT_EQ(ReadFileText(device / "etc/fw_env.config"),
              "# /dev/mtd2 (env): device  offset  environment size  erase block size\n" + (device / "dev/mtd2") +
                  " 0x0 0x80000 0x20000\n");
    const std::string expected =
        "baudrate=115200\n"
        "bootargs=console=ttyAMA0,115200 mem=256M\n"
        "bootcmd=nand read 0x82000000 0xD40000 0x800000;bootm\n"
        "bootdelay=1\n";
    // Different variables in the backup show that each configuration reads its own copy.
    WriteBytes(device / "dev/mtd7", BOOTENV_Make(0x80000, {"bootdelay=3", "backup=yes"}));
    const RunResult primary = RunProgram({"/usr/bin/fw_printenv", "-c", device / "etc/fw_env.config"});
    EXPECT_EQ(primary.status, 0) << primary.err;
    EXPECT_EQ(primary.out, expected);
    const RunResult backup = RunProgram({"/usr/bin/fw_printenv", "-c", device / "etc/fw_env.backenv.config"});
    EXPECT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(backup.out, "backup=yes\nbootdelay=3\n");
}

// verify --json: a verdict per partition, every key read back.
TEST(DevsimVerifyJson, GivesAVerdictPerPartition) {
    SimulatedDevice device;
    const TestImages images = MakeTestImages();
    const std::string package = WriteTestPackage(device / "tmp/pkg", images);
    // The kernel partition holds its image, the program partition is still erased.
    std::vector<uint8_t> kernel = ReadBytes(device / "dev/mtd4");
    std::copy(images.kernel.begin(), images.kernel.end(), kernel.begin());
    WriteBytes(device / "dev/mtd4", kernel);
    const RunResult run = RunProgram({DEVSIM_BIN, "verify", device.path(), package, "kernel", "program", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    std::string error;
    const nlohmann::json expected = {
        {"format", 1},
        {"root", device.path()},
        {"package", package},
        {"ok", false},
        {"partitions",
         {{{"device", "/dev/mtd4"}, {"kind", "kernel"}, {"ok", true}, {"length", images.kernel.size()}, {"problem", nullptr}},
          {{"device", "/dev/mtd5"},
           {"kind", "program"},
           {"ok", false},
           {"length", images.program.size()},
           {"problem", "differs at partition byte 0 (image byte 0)"}}}},
        {"refused", nullptr},
        {"skipped", nlohmann::json::array()},
    };
    EXPECT_EQ(ParseJson(run.out, &error), expected) << error << run.out;
}

// verify compares the kinds the package carries and says which it skipped: a kernel-only
// update that went through is a success, whatever the other partitions hold.
TEST(DevsimVerify, ComparesOnlyTheKindsThePackageCarries) {
    SimulatedDevice device;
    TestImages images = MakeTestImages();
    images.uboot.clear();
    images.program.clear();
    images.activex.clear();
    const std::string dir = device / "tmp/pkg";
    const std::string package = WriteTestPackage(dir, images);
    WriteBytes(device / "dev/mtd1", PatternBytes(4096, 7));  // the boot loader in place
    const RunResult update = device.Update({"-local", dir, "uImage", "-wait"}, kFast);
    ASSERT_EQ(update.status, 0) << update.out << update.err;
    const RunResult all = RunProgram({DEVSIM_BIN, "verify", device.path(), package});
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_EQ(all.out, "/dev/mtd4 kernel: ok: 307323 bytes (300.1 KiB)\n"
                       "/dev/mtd5 program: skipped: the package carries no program image\n"
                       "/dev/mtd6 activex: skipped: the package carries no activex image\n");
    EXPECT_EQ(all.err, "");
    const RunResult quiet = RunProgram({DEVSIM_BIN, "verify", device.path(), package, "--quiet"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    const RunResult uboot = RunProgram({DEVSIM_BIN, "verify", device.path(), package, "uboot"});
    EXPECT_EQ(uboot.status, 1);
    EXPECT_EQ(uboot.out, "/dev/mtd1 uboot: skipped: the package carries no uboot image\n");
    EXPECT_EQ(uboot.err, "devsim: " + package + " carries none of the images asked for: nothing compared\n");
}

// What is no package, or a damaged one, is said so before any partition is compared.
struct NoPackageCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    std::string problem;  // the start of what is said
};
void PrintTo(const NoPackageCase& c, std::ostream* os) { *os << c.name; }

class DevsimVerifyPackage : public ::testing::TestWithParam<NoPackageCase> {};

TEST_P(DevsimVerifyPackage, IsJudgedFirst) {
    const NoPackageCase& c = GetParam();
    SimulatedDevice device;
    const TestImages images = MakeTestImages();
    const std::string package = WriteTestPackage(device / "tmp/pkg", images);
    std::vector<uint8_t> bytes = ReadBytes(package);
    c.spoil(bytes);
    WriteBytes(package, bytes);
    const RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), package});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, "");
    EXPECT_EQ(verify.err.rfind("devsim: " + package + ": " + c.problem, 0), 0u) << verify.err;
    EXPECT_TRUE(verify.err.ends_with("; nothing compared\n")) << verify.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DevsimVerifyPackage,
    ::testing::Values(
        NoPackageCase{"RawImage", [](auto& b) { b.assign(300000, 0xAB); },
                      "not a firmware package: the version head has no \"$\"-separated fields"},
        NoPackageCase{"CutShort", [](auto& b) { b.resize(b.size() - 1000); },
                      "damaged: checksum mismatch: stored 0x"}),
    [](const auto& test) { return std::string(test.param.name); });

// The last bar line of a watch's output.
std::string LastBar(const std::string& out) {
    const size_t end = out.rfind("\n[");
    return end == std::string::npos ? "" : out.substr(end + 1, out.find('\n', end + 1) - end - 1);
}

struct Watched {
    RunResult watch;
    RunResult update;
};

// The watch beside an update of the given words (default: the package in packageDir, "all").
Watched WatchUpdate(const SimulatedDevice& device, const std::string& packageDir, std::vector<std::string> words = {},
                    const std::vector<std::string>& watchOptions = {}) {
    if (words.empty()) {
        words = {"-local", packageDir, "all"};
    }
    Watched result;
    std::thread watcher([&] {
        std::vector<std::string> argv = {DEVSIM_BIN, "watch", device.path(), "--timeout", "120", "--interval", "20"};
        argv.insert(argv.end(), watchOptions.begin(), watchOptions.end());
        result.watch = RunProgram(argv);
    });
    // The watch follows what the log gets after it started.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    result.update = device.Update(words, kFast);
    watcher.join();
    return result;
}

TEST(DevsimWatch, FollowsARealUpdateToItsEnd) {
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages());
    const Watched run = WatchUpdate(device, dir);
    ASSERT_EQ(run.update.status, 0) << run.update.out << run.update.err;
    EXPECT_EQ(run.watch.status, 0) << run.watch.out << run.watch.err;
    EXPECT_EQ(run.watch.err, "");
    const std::string& out = run.watch.out;
    EXPECT_TRUE(out.ends_with("\nupdate succeeded\n")) << out;
    EXPECT_EQ(LastBar(out), "[##############################] 100%  Update success. System reboot now...") << out;
    // The steps come from the device's log, the bar from its progress file: the relaunched
    // update program works for a while at 20.
    EXPECT_NE(out.find("\n[######........................]  20%  "), std::string::npos) << out;
}

TEST(DevsimWatch, NamesTheCauseOfAFailedUpdate) {
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    TestPackage options;
    options.wrongCrc = true;
    WriteTestPackage(dir, MakeTestImages(), options);
    const Watched run = WatchUpdate(device, dir);
    EXPECT_NE(run.update.status, 0);
    EXPECT_EQ(run.watch.status, 1) << run.watch.out << run.watch.err;
    EXPECT_TRUE(run.watch.out.ends_with("\nupdate failed: update check crc failed.\n")) << run.watch.out;
    EXPECT_EQ(LastBar(run.watch.out).rfind("[..............................] FAIL  ", 0), 0u) << run.watch.out;
}

// An update ends however it ends, and the watch with it, saying how: a direct update at its
// 40 after the write, a power cut in the middle of a pass, a run ended by a signal.
// The device's folder names words of failure: its paths on the log are no failure.
constexpr const char* kPathOfFailureWords = "dverrfail";

TEST(DevsimWatch, EndsWithADirectUpdateThatSucceeded) {
    SimulatedDevice device({"--compact"}, kPathOfFailureWords);
    WriteBytes(device / "mnt/usb/uImage", PatternBytes(300000, 5));
    const Watched run = WatchUpdate(device, "", {"-local", device / "mnt/usb", "uImage", "-d", "-wait"});
    ASSERT_EQ(run.update.status, 0) << run.update.out << run.update.err;
    EXPECT_EQ(run.watch.status, 0) << run.watch.out << run.watch.err;
    EXPECT_TRUE(run.watch.out.ends_with("\nupdate succeeded\n")) << run.watch.out;
    EXPECT_EQ(LastBar(run.watch.out), "[############..................]  40%  Write flash over.") << run.watch.out;
    // --quiet: the verdict alone.
    const Watched quiet = WatchUpdate(device, "", {"-local", device / "mnt/usb", "uImage", "-d", "-wait"}, {"--quiet"});
    EXPECT_EQ(quiet.watch.status, 0) << quiet.watch.err;
    EXPECT_EQ(quiet.watch.out, "update succeeded\n");
}

TEST(DevsimWatch, EndsWithAPowerCutAndSaysSo) {
    SimulatedDevice device({"--compact", "--power-cut", "20"});
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages());
    const Watched run = WatchUpdate(device, dir);
    ASSERT_EQ(run.update.status, 137) << run.update.out << run.update.err;
    EXPECT_EQ(run.watch.status, 1) << run.watch.out << run.watch.err;
    EXPECT_TRUE(std::regex_search(run.watch.out, std::regex("\nupdate ended by a power cut at flash request 20 "
                                                            "\\(progress [0-9]+%, devsim run: exit status 137\\)\n$")))
        << run.watch.out;
}

TEST(DevsimWatch, EndsWithAnUpdateEndedBySignal) {
    // The kernel's write takes long enough to end the run in the middle of it.
    SimulatedDevice device({"--compact", "--tool-delay", "nandwrite:100"}, kPathOfFailureWords);
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages());
    RunResult watch;
    std::thread watcher([&] {
        watch = RunProgram({DEVSIM_BIN, "watch", device.path(), "--timeout", "120", "--interval", "20"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // devsim run with a time limit: RunProgram ends it with SIGKILL, which takes the device along.
    const RunResult update =
        RunProgram({DEVSIM_BIN, "run", device.path(), "--", UPDATE_BIN, "-local", dir, "all"}, kFast, "",
                   std::chrono::milliseconds(1500));
    watcher.join();
    EXPECT_EQ(update.status, 128 + 9) << update.err;
    EXPECT_EQ(watch.status, 1) << watch.out << watch.err;
    EXPECT_TRUE(std::regex_search(watch.out, std::regex("\nupdate ended without a result: its processes are gone "
                                                        "\\(progress [0-9]+%\\)\n$")))
        << watch.out;
}

// A cloud download as the device's files show it, written by hand step by step.
TEST(DevsimWatch, ShowsTheDownloadWhileItRuns) {
    SimulatedDevice device;
    RunResult watch;
    std::thread watcher([&] {
        watch = RunProgram({DEVSIM_BIN, "watch", device.path(), "--timeout", "60", "--interval", "10"});
    });
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    pause();
    auto log = [&](const std::string& message) {
        std::ofstream(device / "var/log/update.log", std::ios::app) << "2026-12-21 10:00:00[update 42]" << message;
    };
    log("begin download http://127.0.0.1/Program.bin\n");
    WriteFileText(device / "tmp/download_stat.log", "Stat:1,DownladRate:0");
    pause();
    WriteFileText(device / "tmp/download_stat.log", "Stat:0,DownladRate:40");
    WriteFileText(device / "tmp/update_rate.log", "20");
    pause();
    // The download's destination grows: its bytes, their rate and the time left.
    WriteBytes(device / "tmp/Program.bin", std::vector<uint8_t>(1 << 20, 0));
    WriteFileText(device / "tmp/download_stat.log", "Stat:0,DownladRate:50");
    pause();
    // A look between the truncation of the status file and its new record (held here for
    // many looks) loses neither the download nor the bytes seen so far.
    WriteFileText(device / "tmp/download_stat.log", "");
    pause();
    {
        // Appended, as a download writes: the file never shrinks.
        std::ofstream more(device / "tmp/Program.bin", std::ios::binary | std::ios::app);
        more << std::string(2 << 20, '\0');
    }
    WriteFileText(device / "tmp/download_stat.log", "Stat:0,DownladRate:75");
    pause();
    WriteFileText(device / "tmp/download_stat.log", "Stat:0,DownladRate:100");
    pause();
    WriteFileText(device / "tmp/update_rate.log", "100");
    log("Update success. System reboot now...");
    watcher.join();
    EXPECT_EQ(watch.status, 0) << watch.err;
    // Two files change one after the other: a look between them may add a line.
    for (const char* line :
         {"[..............................]   --  download 0%  begin download http://127.0.0.1/Program.bin\n",
          "[######........................]  20%  download 40%  begin download http://127.0.0.1/Program.bin\n"}) {
        EXPECT_NE(watch.out.find(line), std::string::npos) << watch.out;
    }
    EXPECT_TRUE(std::regex_search(
        watch.out, std::regex("\\] +20%  download 75%  3\\.0 MiB  [0-9.]+ [KM]iB/s  [0-9]+:[0-9][0-9] left  begin download")))
        << watch.out;
    EXPECT_TRUE(watch.out.ends_with("[##############################] 100%  download 100%  3.0 MiB  Update success. "
                                    "System reboot now...\nupdate succeeded\n"))
        << watch.out;
}

TEST(DevsimWatch, GivesUpAfterItsTimeout) {
    SimulatedDevice device;
    const RunResult watch = RunProgram({DEVSIM_BIN, "watch", device.path(), "--timeout", "1"});
    EXPECT_EQ(watch.status, 1);
    EXPECT_EQ(watch.out, "");
    EXPECT_EQ(watch.err, "devsim: no update finished on " + device.path() + " within 1 s\n");
}

// A partition holds its image only when every byte after the image is erased too: what an
// earlier image left there is reported.
struct VerifyCase {
    const char* name;
    bool stale;     // a stale byte in the kernel partition
    bool lastByte;  // at the partition's last byte, else one past the image's end
};
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class DevsimVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(DevsimVerify, CallsAPartitionOkOnlyWhenErasedAfterTheImage) {
    const VerifyCase& c = GetParam();
    SimulatedDevice device;
    const TestImages images = MakeTestImages();
    const std::string package = WriteTestPackage(device / "tmp/pkg", images);
    std::vector<uint8_t> node = ReadBytes(device / "dev/mtd4");
    std::fill(std::copy(images.kernel.begin(), images.kernel.end(), node.begin()), node.end(), 0xFF);
    const size_t at = c.lastByte ? node.size() - 1 : images.kernel.size();
    if (c.stale) {
        node[at] = 0x00;
    }
    WriteBytes(device / "dev/mtd4", node);
    const RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), package, "kernel"});
    if (!c.stale) {
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        EXPECT_NE(verify.out.find("/dev/mtd4 kernel: ok: " + std::to_string(images.kernel.size()) + " bytes ("),
                  std::string::npos)
            << verify.out;
        return;
    }
    EXPECT_EQ(verify.status, 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("/dev/mtd4 kernel: differs at partition byte " + std::to_string(at) + " "),
              std::string::npos)
        << verify.out;
}

INSTANTIATE_TEST_SUITE_P(Tails, DevsimVerify,
                         ::testing::Values(VerifyCase{"Erased", false, false},
                                           VerifyCase{"StaleByteOnePastTheImage", true, false},
                                           VerifyCase{"StaleLastByteOfThePartition", true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Devsim, SameWordsForAMissingRootAndHelpAndVersionForEverySubcommand) {
    const std::string missing = "/tmp/devsim-no-such-root";
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"run", missing, "--", "true"}, {"verify", missing, "Program.bin"}, {"env", missing},
          {"setenv", missing, "bootdelay", "3"}, {"status", missing}, {"watch", missing}, {"power-on", missing}}) {
        std::vector<std::string> argv = {DEVSIM_BIN};
        argv.insert(argv.end(), words.begin(), words.end());
        const RunResult result = RunProgram(argv);
        EXPECT_EQ(result.status, 1) << words[0];
        EXPECT_EQ(result.err, "devsim: " + missing + " is not a simulated device (devsim create it first)\n")
            << words[0];
    }
    const RunResult version = RunProgram({DEVSIM_BIN, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("devsim 2.01", 0), 0u) << version.out;
    for (const char* subcommand : {"create", "run", "verify", "env", "setenv", "status", "watch", "power-on", "tool"}) {
        for (const char* word : {"-h", "--help"}) {
            const RunResult help = RunProgram({DEVSIM_BIN, subcommand, word});
            EXPECT_EQ(help.status, 0) << subcommand;
            EXPECT_EQ(help.out.rfind(std::string("usage: devsim ") + subcommand, 0), 0u) << subcommand << ": " << help.out;
        }
        const RunResult own = RunProgram({DEVSIM_BIN, subcommand, "--version"});
        EXPECT_EQ(own.status, 0) << subcommand;
        EXPECT_EQ(own.out, version.out) << subcommand;
    }
}

}  // namespace
