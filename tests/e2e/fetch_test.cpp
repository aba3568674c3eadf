// Requests this program does not fully know are handed to the update program carried in
// the package: fetched over real tftp and ftp servers or read from a local directory, with
// the real binary on a simulated device.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/profile.h"
#include "package/package_writer.h"
#include "support/http_server.h"
#include "support/packages.h"
#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

// A test here prepares a simulated device and a folder of served files, runs the update binary,
// and then compares exit status, console text and the files left on the device. WritePackage packs
// a shell script from ToolScript as the package's update program. When the binary starts that
// script, the words it was given land in launched_, so the file shows what was passed and its
// absence shows that nothing was launched. The package and any server must be in place before the
// run. RelaunchOutcome drives the same steps from a table, while Leftover uses its own device with
// a complete package already in tmp.
const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=1000"};

// None leaves the served folder empty. BadChecksum still carries the update program, so a run that
// skips the checksum can get as far as launching it.
enum class Package { None, WithTool, WithoutTool, BadChecksum, Truncated };

// Gives the same shape as the script's printf, one word per line with a closing newline: {"a",
// "b"} becomes "a\nb\n". Comparing the two texts therefore also checks where one word ends and the
// next begins.
std::string Lines(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += word + "\n";
    }
    return text;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class Relaunch : public ::testing::Test {
protected:
    // A package's update program: records the words it was started with.
    std::string ToolScript(int status) const {
        // The quoted $@ keeps an argument with blanks on one line. It leaves out the script's own
        // name, so the leading "update" in the expected lists is a real argument. The single >
        // replaces the file, so a second launch would overwrite the words of the first.
        return "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + launched_ + "\nexit " + std::to_string(status) + "\n";
    }
    // A failing ASSERT in here leaves only this helper, not the calling test, which then runs on
    // without a usable package.
    void WritePackage(Package kind, const std::vector<uint8_t>& tool) const {
        const std::string path = served_ / "Program.bin";
        if (kind == Package::None) {
            return;
        }
        // Five bytes hold no table, so this kind fails while the package is read (status 255 in
        // TableUnreadable), before the checksum verdict that gives 252.
        if (kind == Package::Truncated) {
            WriteFileText(path, "short");
            return;
        }
        const DEVICE_PROFILE_S* profile = nullptr;
        ASSERT_EQ(UPDATE_SelectDeviceProfile(&profile), 0);
        PKG_DESC_S desc;
        desc.strInner = "B0A17P02";
        desc.strPub = "B0A17P02";
        desc.boards = {"NVR-N8-NAND"};
        // The kernel image is there even without the tool, so WithoutTool is a package with
        // content that lacks nothing but its update program.
        desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_KERNEL, std::vector<uint8_t>(5000, 0x5a)));
        if (kind != Package::WithoutTool) {
            desc.images.push_back(PKG_UpdateToolImage(profile, tool));
        }
        if (kind == Package::BadChecksum) {
            desc.bCrcSumOverride = true;
            desc.strCrcSum = "12345";
        }
        std::string error;
        ASSERT_EQ(PKG_WriteFile(path, desc, &error), 0) << error;
    }
    std::string Progress() const { return ReadFileText(device_ / "tmp/update_rate.log"); }

    SimulatedDevice device_;
    TempDir served_{"sv"};
    // Built from device_, so it must stay declared below it: members are initialised in
    // declaration order.
    const std::string launched_ = device_ / "sim/launched.words";
};

TEST_F(Relaunch, TftpPackageRunsItsOwnProgram) {
    WritePackage(Package::WithTool, Bytes(ToolScript(0)));
    TftpServer server("127.0.0.20", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult run = device_.Update({"-tftp", "127.0.0.20", "-web"}, kFast);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("loading Program.bin....\ndone!\n"), std::string::npos) << run.out;
    // The server words are gone: the package already lies in tmp, so the launched program gets it
    // as a local one. The word that was not understood, -web, is passed on and -loop comes last.
    EXPECT_EQ(ReadFileText(launched_), Lines({"update", "-local", device_ / "tmp/", "-web", "-loop"}));
    // The program is unpacked to tmp/busybox before it is started; UnpackFailed blocks this very
    // path.
    EXPECT_EQ(ReadFileText(device_ / "tmp/busybox"), ToolScript(0));
    EXPECT_EQ(ReadFileText(device_ / "tmp/Program.bin"), ReadFileText(served_ / "Program.bin"));
}

TEST_F(Relaunch, FtpPackageWithUserAndPassword) {
    // A blank, a single quote and a command substitution: pasted unquoted into a shell line, this
    // password would be split, break the quoting or run a command.
    const std::string password = "pa ss'$(id)";
    WritePackage(Package::WithTool, Bytes(ToolScript(0)));
    FtpServer server("127.0.0.21", served_.path(), "fw", password);
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult run =
        device_.Update({"-ftp", "127.0.0.21", "-u", "fw", "-p", password, "-web", "-wait"}, kFast);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // User and password are not passed on. -wait arrives as -w and stands before -web, although it
    // was given after it.
    EXPECT_EQ(ReadFileText(launched_), Lines({"update", "-local", device_ / "tmp/", "-w", "-web", "-loop"}));
    EXPECT_EQ(run.out.find(password), std::string::npos) << run.out;
}

TEST_F(Relaunch, LocalPackageIsUsedWhereItLies) {
    WritePackage(Package::WithTool, Bytes(ToolScript(0)));
    RunResult run = device_.Update({"-local", served_.path(), "-web", "-wait"}, kFast);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The folder is passed with a slash appended, which the request did not have.
    EXPECT_EQ(ReadFileText(launched_), Lines({"update", "-local", served_.path() + "/", "-w", "-web", "-loop"}));
    EXPECT_FALSE(fs::exists(device_ / "tmp/Program.bin"));
}

TEST_F(Relaunch, ShellWordsReachTheProgramLiterally) {
    // This file can appear only if a shell executes one of the touch commands below.
    const std::string marker = device_ / "PWNED";
    WritePackage(Package::WithTool, Bytes(ToolScript(0)));
    TftpServer server("127.0.0.22", served_.path());
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult run = device_.Update({"-tftp", "127.0.0.22", "a;touch " + marker, "$(touch " + marker + ")",
                                    "`touch " + marker + "`", "it's", "\"q\""},
                                   kFast);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(marker));
    // The unknown words travel as one text with single spaces, so a space splits a word.
    EXPECT_EQ(ReadFileText(launched_),
              Lines({"update", "-local", device_ / "tmp/", "a;touch", marker, "$(touch", marker + ")", "`touch",
                     marker + "`", "it's", "\"q\"", "-loop"}));
}

TEST_F(Relaunch, ThisProgramInThePackageDoesNotRelaunchAgain) {
    // The real binary takes the script's place, so the first run launches a second copy of itself.
    // That copy meets -web again and must refuse, or the launches would never end.
    WritePackage(Package::WithTool, Bytes(ReadFileText(UPDATE_BIN)));
    RunResult run = device_.Update({"-local", served_.path(), "-web"}, kFast);
    EXPECT_EQ(run.status, 255) << run.out << run.err;
    EXPECT_NE(run.out.find("Relaunched update does not relaunch again: -web \n"), std::string::npos) << run.out;
    // The end of the outer run's launch message; the refusal above it comes from the inner one.
    EXPECT_NE(run.out.find(") failed\n"), std::string::npos);
    EXPECT_EQ(Progress(), "101");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> words;  // "{served}" stands for the package directory
    Package package;
    // Matters only in rows where the program is started.
    int toolStatus;
    bool busyboxIsDirectory;
    // As the shell sees it, modulo 256: a result of -1 shows as 255 and -4 as 252.
    int status;
    std::string console;   // a part of the console output
    std::string progress;  // "" when no progress was published
    bool launched;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RelaunchOutcome : public Relaunch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RelaunchOutcome, MessageStatusAndProgress) {
    const FailureCase& c = GetParam();
    WritePackage(c.package, Bytes(ToolScript(c.toolStatus)));
    // A folder cannot be opened for writing, not even by root, so it blocks the unpacking where
    // permission bits might not.
    if (c.busyboxIsDirectory) {
        fs::create_directories(device_ / "tmp/busybox");
    }
    std::vector<std::string> words = c.words;
    for (std::string& word : words) {
        // The folder's path exists only once the fixture does, so the table carries a placeholder.
        // It must be a whole word; inside a longer one it stays as it is.
        if (word == "{served}") {
            word = served_.path();
        }
    }
    RunResult run = device_.Update(words, kFast);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.console), std::string::npos) << run.out;
    // Compares the whole file, so a row with "" also demands that no progress was published.
    EXPECT_EQ(Progress(), c.progress);
    EXPECT_EQ(fs::exists(launched_), c.launched);
}

// The two BadChecksum rows differ by -f alone: 252 without it, a launch with it. The launched
// script writes no progress, hence "" there; when it exits with 7, the run returns 7 and publishes
// 101.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelaunchOutcome,
    ::testing::Values(
        FailureCase{"NoUpdateProgram", {"-local", "{served}", "-web"}, Package::WithoutTool, 0, false, 255,
                    "RelocateUpdate failed.\n", "101", false},
        FailureCase{"ChecksumMismatch", {"-local", "{served}", "-web"}, Package::BadChecksum, 0, false, 252,
                    "update check crc failed.\n", "101", false},
        FailureCase{"ChecksumNotCheckedWhenForced", {"-local", "{served}", "-f", "-web"}, Package::BadChecksum, 0,
                    false, 0, "Launch update cmd (", "", true},
        FailureCase{"TableUnreadable", {"-local", "{served}", "-web"}, Package::Truncated, 0, false, 255,
                    "update failed! please try again!\n", "101", false},
        FailureCase{"MissingLocalPackage", {"-local", "{served}", "-web"}, Package::None, 0, false, 255,
                    "Get patifition failed. BinFile:", "101", false},
        FailureCase{"FetchFailed", {"-ftp", "127.0.0.23", "-web"}, Package::WithTool, 0, false, 255,
                    "loading Program.bin....\nload bin file failed! please try again!\nGet File failed.\n", "101",
                    false},
        FailureCase{"UnpackFailed", {"-local", "{served}", "-web"}, Package::WithTool, 0, true, 255,
                    "RelocateUpdate failed.\n", "101", false},
        FailureCase{"ProgramStatusIsReturned", {"-local", "{served}", "-web"}, Package::WithTool, 7, false, 7,
                    ") failed\n", "101", true},
        FailureCase{"CloudDownloadFailed", {"-skydock", "http://127.0.0.24:1/fw", "-web"}, Package::None, 0,
                    false, 4, "download version failed.\nGet remote bin file failed.\nGet File failed.\n", "101",
                    false},
        FailureCase{"AddressRejected", {"-tftp", "1.2.3", "-web"}, Package::None, 0, false, 255,
                    "ip address  error(i)\ninvalid remote address: 1.2.3\n", "", false}),
    [](const auto& test) { return std::string(test.param.name); });

// A request always fetches what it names: a good package that an earlier run left in /tmp
// (a check, a failed run) is never installed in place of a package the server does not
// have, and the failed fetch leaves nothing behind, neither the leftover nor an error page.
class Leftover : public ::testing::TestWithParam<const char*> {};

TEST_P(Leftover, IsNeverInstalledInPlaceOfWhatTheRequestNames) {
    SimulatedDevice device;
    TempDir served("lo");  // serves no package
    WriteTestPackage(device / "tmp", MakeTestImages());
    std::vector<std::string> words;
    std::unique_ptr<ServerProcess> server;
    if (std::string(GetParam()) == "cloud") {
        auto http = std::make_unique<HttpServer>("127.0.0.94", served.path());
        words = {"-skydock", http->Url("/Program.bin"), "all", "-wait"};
        server = std::move(http);
    } else if (std::string(GetParam()) == "ftp") {
        server = std::make_unique<FtpServer>("127.0.0.100", served.path(), "fw", "fw");
        words = {"-ftp", "127.0.0.100", "-u", "fw", "-p", "fw", "all", "-wait"};
    } else {
        server = std::make_unique<TftpServer>("127.0.0.95", served.path());
        words = {"-tftp", "127.0.0.95", "all", "-wait"};
    }
    ASSERT_TRUE(server->ready()) << server->Output();
    RunResult run = device.Update(words, kFast);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("update all success!"), std::string::npos) << run.out;
    EXPECT_EQ(device.Events().find("nandwrite"), std::string::npos) << device.Events();
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
}

// The values double as test names, so they must be unique and made of letters, digits or
// underscores. A kind other than "cloud" or "ftp" takes the tftp branch.
INSTANTIATE_TEST_SUITE_P(Kinds, Leftover, ::testing::Values("cloud", "tftp", "ftp"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace

namespace {

// What the fetch applet prints (a tftp server's error text among it) reaches the log escaped
// and named, one line of the log each: a server cannot write a line of its own there.
TEST(FetchErrors, AServersErrorTextIsLoggedEscaped) {
    SimulatedDevice device;
    TftpErrorServer server("127.0.0.158", "no\n2027-01-01 00:00:00[update_comm 1]update all success!\x1b[2J");
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device.Update({"-tftp", "127.0.0.158", "all", "-wait"}, {"UPDATE_SIM_SPEEDUP=100"});
    EXPECT_NE(r.status, 0);
    const std::string log = ReadFileText(device / "var/log/update.log");
    EXPECT_NE(log.find("]tftp said: tftp: server error: (1) no\n"), std::string::npos) << log;
    EXPECT_NE(log.find("update all success!\\x1b[2J\n"), std::string::npos) << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("update all success!") != std::string::npos) {
            EXPECT_NE(line.find("]tftp said: "), std::string::npos) << "a forged line: " << line;
        }
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

}  // namespace
