// Whole updates on a simulated device: the installed tool hands each pass to the update
// program carried in the package, which writes the images; the first process reboots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/packages.h"
#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

// Sleeps twenty times faster: the watch still allows thirty real seconds without progress
// (the first process sees none while the relaunched one works), plenty on a loaded machine.
const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};
// For the watch limit itself.
const std::vector<std::string> kFaster = {"UPDATE_SIM_SPEEDUP=1000"};

::testing::AssertionResult IsErased(const SimulatedDevice& device, const std::string& node) {
    return HoldsImage(device, node, {});
}

int Reboots(const SimulatedDevice& device) { return device.Reboots(); }

class Update : public ::testing::Test {
protected:
    SimulatedDevice device;
    TestImages images = MakeTestImages();
    std::string packageDir = device / "tmp/pkg";

    // Without arguments this writes the default package, which the device accepts as newer than
    // its own version.
    std::string Write(const TestPackage& options = {}) { return WriteTestPackage(packageDir, images, options); }
};

TEST_F(Update, LocalAllWritesEveryImageAndReboots) {
    Write();
    RunResult r = device.Update({"-local", packageDir, "all"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("update all success!\n"), std::string::npos) << r.out;
    // Tests the very end of the output: nothing may be printed after the reboot message, not even
    // a newline.
    EXPECT_TRUE(r.out.ends_with("Update success. System reboot now...")) << r.out;
    EXPECT_EQ(Reboots(device), 3);  // SIGTERM to process 1 after 6, 2 and 1 seconds

    // The relaunched program stops at 99; only the first process, at the end of the whole request, shows 100.
    EXPECT_EQ(device.Progress(), (std::vector<int>{20, 60, 65, 70, 80, 85, 90, 95, 99, 99, 100}));
    EXPECT_EQ(ReadFileText(device / "tmp/update_rate.log"), "100");
    EXPECT_TRUE(HoldsImage(device, "mtd4", images.kernel));
    EXPECT_TRUE(HoldsImage(device, "mtd5", images.program));
    EXPECT_TRUE(HoldsImage(device, "mtd6", images.activex));
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), packageDir + "/Program.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(IsErased(device, "mtd1"));  // the boot loader is not in "all"
    EXPECT_TRUE(IsErased(device, "mtd3"));

    std::string record = ReadFileText(device / "var/runtime/log/update_record.log");
    // rfind with position 0 can match only at the start, so a result of 0 means that the record
    // begins with these two lines.
    EXPECT_EQ(record.rfind("Previous Verion: 5.20.01.0001\nUpgraded Verion: 5.21.00.0001\n", 0), 0u) << record;
    // Two lines name the versions; the third is only counted, its text is left open.
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 3);
    // A package read in place stays where it lies, and its link does not outlive the run.
    EXPECT_TRUE(fs::exists(packageDir + "/Program.bin"));
    EXPECT_FALSE(fs::exists(packageDir + "/lnAll.bin"));
}

TEST_F(Update, PackageOffRamIsCopiedAndItsLinkRenamedBack) {
    // Outside the device's tmp, which is what makes the tool copy the package first; packageDir
    // lies inside tmp and is read in place.
    const std::string usb = device / "mnt/usb";
    WriteTestPackage(usb, images);
    RunResult r = device.Update({"-local", usb, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string copy = device / "tmp/Program.bin";
    EXPECT_NE(r.out.find("update relocate " + usb + "/Program.bin -> " + copy + "\n"), std::string::npos) << r.out;
    std::string log = ReadFileText(device / "var/log/update.log");
    EXPECT_NE(log.find("create hard link " + (device / "tmp/lnAll.bin") + " success"), std::string::npos) << log;
    // The relaunched program removed the copy, the link gave it its name back, the job cleaned it up.
    EXPECT_FALSE(fs::exists(device / "tmp/lnAll.bin"));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(usb + "/Program.bin"));
    EXPECT_TRUE(HoldsImage(device, "mtd5", images.program));
}

TEST_F(Update, WaitDoesNotReboot) {
    Write();
    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Together with the count of zero below, this shows that -wait leaves out both the
    // announcement and the reboot signals.
    EXPECT_EQ(r.out.find("Update success. System reboot now..."), std::string::npos);
    EXPECT_EQ(Reboots(device), 0);
    EXPECT_TRUE(HoldsImage(device, "mtd5", images.program));
}

TEST_F(Update, SingleKindWritesOnlyThatImage) {
    Write();
    RunResult r = device.Update({"-local", packageDir, "program", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("update program success!\n"), std::string::npos) << r.out;
    EXPECT_TRUE(HoldsImage(device, "mtd5", images.program));
    EXPECT_TRUE(IsErased(device, "mtd4"));
    EXPECT_TRUE(IsErased(device, "mtd6"));
    // The upgrade record belongs to a whole update; writing one image must not claim a new
    // version.
    EXPECT_FALSE(fs::exists(device / "var/runtime/log/update_record.log"));
}

TEST_F(Update, CheckOnlyWritesNothing) {
    Write();
    RunResult r = device.Update({"-local", packageDir, "all", "-check"}, kFast);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Reboots(device), 0);
    // The tool's exit status alone would not show a stray write, so the events are searched for
    // the flash tool as well.
    EXPECT_EQ(device.Events().find("nandwrite"), std::string::npos);
    EXPECT_TRUE(IsErased(device, "mtd4"));
}

struct RefusalCase {
    const char* name;
    TestPackage package;
    std::vector<std::string> extraWords;
    // The expected exit status, which may also be 0: the table holds one package that is accepted,
    // to show what -force changes.
    int status;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Derives from TestWithParam and not from Update, so the test body makes its own device and
// packages.
class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsWithItsOwnCodeEveryTime) {
    const RefusalCase& c = GetParam();
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages(), c.package);
    std::vector<std::string> words = {"-local", dir, "all", "-check"};
    words.insert(words.end(), c.extraWords.begin(), c.extraWords.end());
    // The final code is published in one step: a watch never sees a stray -1.
    for (int round = 0; round < 5; ++round) {
        RunResult r = device.Update(words, kFast);
        ASSERT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    EXPECT_EQ(Reboots(device), 0);
    EXPECT_TRUE(IsErased(device, "mtd5"));
}

// Starts from the default package and lets the caller change one thing, so a row differs from a
// good package only in what it names. It takes a plain function pointer, so the lambdas passed in
// cannot capture anything.
TestPackage With(void (*change)(TestPackage&)) {
    TestPackage p;
    change(p);
    return p;
}

// The device starts at version 5.20.01, so B1A20P01 tests the equal case, which is refused like an
// older one. B1A19P00 is older and passes only because of -force. The other two rows leave the
// version alone and change the board list or the checksum.
INSTANTIATE_TEST_SUITE_P(
    Packages, Refusal,
    ::testing::Values(
        RefusalCase{"board_not_listed", With([](TestPackage& p) { p.boards = {"OTHER-BOARD"}; }), {}, 253,
                    "Board type is not compatible.\n"},
        RefusalCase{"not_newer", With([](TestPackage& p) { p.pub = "B1A20P01"; }), {}, 254,
                    "Local version bigger than or equal as update version, not need update!\n"},
        RefusalCase{"wrong_checksum", With([](TestPackage& p) { p.wrongCrc = true; }), {}, 252,
                    "update check crc failed.\n"},
        RefusalCase{"forced_older_checks_fine", With([](TestPackage& p) { p.pub = "B1A19P00"; }), {"-force"}, 0,
                    "Begin to start watch!\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& test) { return std::string(test.param.name); });

TEST_F(Update, WrongChecksumRemovesScratchFiles) {
    TestPackage bad;
    bad.wrongCrc = true;
    Write(bad);
    RunResult r = device.Update({"-local", packageDir, "all", "-check"}, kFast);
    ASSERT_EQ(r.status, 252) << r.out;
    // The code printed here and the exit status are the same number: an exit status keeps only the
    // low 8 bits, so -4 comes back as 256 - 4 = 252.
    EXPECT_NE(r.out.find("load or update failed!err:-4\n"), std::string::npos);
    // A refused package leaves no progress file behind, unlike a finished update, which leaves
    // "100" in it, or a failed write, which leaves "101".
    EXPECT_FALSE(fs::exists(device / "tmp/update_rate.log"));
    EXPECT_FALSE(fs::exists(device / "tmp/psResult"));
}

TEST_F(Update, ForcedOlderPackageIsApplied) {
    TestPackage older;
    older.pub = "B1A19P00";
    Write(older);
    // Without -force this package would end with 254, as the equal version does in the refusal
    // table.
    RunResult r = device.Update({"-local", packageDir, "program", "-force", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HoldsImage(device, "mtd5", images.program));
}

TEST_F(Update, StalledJobEndsWithTheWatchLimit) {
    // A fetch that never ends: the device's tftp waits far longer than the (sped up) watch.
    fs::remove(device / "bin/tftp");
    // exec puts sleep in the place of the shell. Thirty real seconds at a speedup of 20 are 600
    // simulated ones, and at 1000 they pass in 0.6 seconds, so the 20 real seconds of this sleep
    // are far more than the watch allows.
    WriteFileText(device / "bin/tftp", "#!/bin/sh\nexec /bin/sleep 20\n");
    // The newly written file is not executable by itself, and the tool could not start it as its
    // tftp.
    chmod((device / "bin/tftp").c_str(), 0755);
    RunResult r = device.Update({"-tftp", "127.0.0.1", "all", "-check"}, kFaster);
    // 251 is -5 in 8 bits, the code printed in the message below.
    EXPECT_EQ(r.status, 251) << r.out;
    EXPECT_NE(r.out.find("load or update failed!err:-5\n"), std::string::npos) << r.out;
    EXPECT_EQ(Reboots(device), 0);
}

// Over the network the package lands in the device's /tmp/Program.bin and is removed after.
TEST_F(Update, AllOverTftp) {
    TempDir served("tf");
    WriteTestPackage(served.path(), images);
    TftpServer server("127.0.0.50", served.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device.Update({"-tftp", "127.0.0.50", "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("update all success!\n"), std::string::npos);
    EXPECT_NE(device.Events().find("killall daemon core"), std::string::npos);
    EXPECT_TRUE(HoldsImage(device, "mtd4", images.kernel));
    EXPECT_TRUE(HoldsImage(device, "mtd5", images.program));
    EXPECT_TRUE(HoldsImage(device, "mtd6", images.activex));
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
}

TEST_F(Update, AllOverFtpWithAccount) {
    TempDir served("ft");
    // Put into a subdirectory, so the download works only if the -path word is passed on to the
    // server.
    WriteTestPackage(served.path() + "/fw", images);
    // The space in the password shows that it reaches the server as one word and is not split on
    // the way.
    FtpServer server("127.0.0.51", served.path(), "installer", "s3cret pass");
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device.Update(
        {"-ftp", "127.0.0.51", "-u", "installer", "-p", "s3cret pass", "-path", "fw", "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HoldsImage(device, "mtd5", images.program));
    // Looks for the first part only, so a password cut off at its space would be found as well.
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(ReadFileText(device / "var/log/update.log").find("s3cret"), std::string::npos);
}

TEST_F(Update, FailingWriteEndsThePassAndReboots) {
    SimulatedDevice failing({"--compact", "--fail-tool", "nandwrite:always"});
    const std::string dir = failing / "tmp/pkg";
    WriteTestPackage(dir, images);
    RunResult r = failing.Update({"-local", dir, "all", "-wait"}, kFast);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Update failed. System reboot soon...\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("update all success!"), std::string::npos);
    EXPECT_EQ(ReadFileText(failing / "tmp/update_rate.log"), "101");
    // Both processes reboot: the relaunched one after its own failure, then the first.
    EXPECT_EQ(Reboots(failing), 6);
    std::string log = ReadFileText(failing / "var/log/update.log");
    EXPECT_NE(log.find("]update uImage failed.\n"), std::string::npos);
    EXPECT_EQ(failing.Progress(), (std::vector<int>{20, 101, 101}));
    EXPECT_TRUE(fs::exists(dir + "/Program.bin"));
    EXPECT_FALSE(fs::exists(dir + "/lnAll.bin"));
}

TEST_F(Update, BadBlocksAreSkipped) {
    SimulatedDevice worn({"--compact", "--bad-block", "mtd5:1"});
    const std::string dir = worn / "tmp/pkg";
    const std::string package = WriteTestPackage(dir, images);
    RunResult r = worn.Update({"-local", dir, "program", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", worn.path(), package, "program"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    // One line per partition, nothing of the package reader's own log.
    EXPECT_EQ(verify.out, "/dev/mtd5 program: ok: " + std::to_string(images.program.size()) + " bytes (1.0 MiB)\n");
    EXPECT_EQ(verify.err, "");
    std::vector<uint8_t> flash = ReadBytes(worn / "dev/mtd5");
    const size_t block = 128 * 1024;
    EXPECT_TRUE(std::equal(images.program.begin(), images.program.begin() + block, flash.begin()));
    EXPECT_TRUE(std::equal(images.program.begin() + block, images.program.begin() + 2 * block,
                           flash.begin() + 2 * block));
}

}  // namespace
