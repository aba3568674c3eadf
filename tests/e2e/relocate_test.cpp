// The move into RAM, the single-instance rule and the refusal of a second relaunch, with
// the real binary on a simulated device.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/packages.h"
#include "support/scoped_mount.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=1000"};

void Install(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), 0755);
}

// A cp for the device that records the copy and puts a recorder in place of the program,
// so a test sees whether the copy is executed and with which words.
void InstallRecordingCp(const SimulatedDevice& device) {
    const std::string script = "#!/bin/sh\n"
                               "echo \"cp $*\" >> " + device / "sim/events.log" + "\n"
                               "printf '#!/bin/sh\\nprintf \"%%s\\\\n\" \"$@\" > " + device / "sim/relocated.words" +
                               "\\nexit 42\\n' > \"$3\"\n"
                               "chmod +x \"$3\"\n";
    WriteFileText(device / "bin/cp", script);
    chmod((device / "bin/cp").c_str(), 0755);
}

std::vector<std::string> CheckOnlyWords(const SimulatedDevice& device) {
    return {"-local", device / "nopkg", "all", "-check"};
}

TEST(Relocate, StartedOutsideTmpItContinuesFromTheCopyWithTheSameWords) {
    SimulatedDevice device;
    InstallRecordingCp(device);
    const std::vector<std::string> words = CheckOnlyWords(device);
    RunResult run = device.Update(words, kFast);
    EXPECT_EQ(run.status, 42) << run.out << run.err;
    EXPECT_NE(device.Events().find("cp -f " + std::string(UPDATE_BIN) + " " + device / "tmp/memupdate\n"),
              std::string::npos)
        << device.Events();
    std::string expected;
    for (const std::string& word : words) {
        expected += word + "\n";
    }
    EXPECT_EQ(ReadFileText(device / "sim/relocated.words"), expected);
}

TEST(Relocate, TheCopyIsTheProgramAndTheRunGoesOnThere) {
    SimulatedDevice device;
    RunResult run = device.Update(CheckOnlyWords(device), kFast);
    EXPECT_EQ(ReadFileText(device / "tmp/memupdate"), ReadFileText(UPDATE_BIN));
    std::string joined = UPDATE_BIN;
    for (const std::string& word : CheckOnlyWords(device)) {
        joined += " " + word;
    }
    EXPECT_NE(run.out.find("Start update process: " + joined + " \n"), std::string::npos) << run.out;
    EXPECT_NE(ReadFileText(device / "var/log/update.log").find("Start update process: "), std::string::npos);
}

class RelocateFromRam : public ::testing::TestWithParam<const char*> {};

TEST_P(RelocateFromRam, StartedFromRamItDoesNotCopy) {
    SimulatedDevice device;
    InstallRecordingCp(device);
    const std::string program = device / GetParam();
    Install(UPDATE_BIN, program);
    RunResult run = device.Run({program, "-local", device / "nopkg", "all", "-check"}, kFast);
    EXPECT_EQ(device.Events().find("cp "), std::string::npos) << device.Events();
    EXPECT_NE(run.out.find("Start update process: " + program + " -local"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Paths, RelocateFromRam, ::testing::Values("tmp/memupdate", "tmp/busybox"),
                         [](const auto& test) { return fs::path(test.param).filename().string(); });

struct PathCase {
    const char* name;
    size_t length;
    bool refused;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class RelocatePathLength : public ::testing::TestWithParam<PathCase> {};

TEST_P(RelocatePathLength, ProgramPathOf64CharactersIsRefused) {
    const PathCase& c = GetParam();
    SimulatedDevice device;
    InstallRecordingCp(device);
    const std::string prefix = device.path() + "/";
    const std::string suffix = "/update";
    const std::string program = prefix + std::string(c.length - prefix.size() - suffix.size(), 'p') + suffix;
    ASSERT_EQ(program.size(), c.length);
    Install(UPDATE_BIN, program);
    RunResult run = device.Run({program, "-local", device / "nopkg", "all", "-check"}, kFast);
    if (c.refused) {
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, "read update link failed, error: File name too long\n");
        EXPECT_NE(ReadFileText(device / "sim/reboot.log"), "");
    } else {
        EXPECT_EQ(run.status, 42) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RelocatePathLength,
                         ::testing::Values(PathCase{"Of63", 63, false}, PathCase{"Of64", 64, true}),
                         [](const auto& test) { return std::string(test.param.name); });

struct CopyFailure {
    const char* name;
    const char* cpBody;  // what the device's cp does instead of copying
};
void PrintTo(const CopyFailure& c, std::ostream* os) { *os << c.name; }

class RelocateFailure : public ::testing::TestWithParam<CopyFailure> {};

TEST_P(RelocateFailure, FailedMoveIntoRamRebootsTheDevice) {
    SimulatedDevice device;
    WriteFileText(device / "bin/cp", std::string("#!/bin/sh\n") + GetParam().cpBody + "\n");
    chmod((device / "bin/cp").c_str(), 0755);
    RunResult run = device.Update(CheckOnlyWords(device), kFast);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");  // the log is not open yet and both messages are log only
    EXPECT_NE(ReadFileText(device / "sim/reboot.log"), "");
    EXPECT_FALSE(fs::exists(device / "var/log/update.log"));
}

INSTANTIATE_TEST_SUITE_P(Steps, RelocateFailure,
                         ::testing::Values(CopyFailure{"CopyFails", "exit 1"},
                                           CopyFailure{"ExecFails", "printf x > \"$3\"; chmod 644 \"$3\""}),
                         [](const auto& test) { return std::string(test.param.name); });

class SingleInstance : public ::testing::TestWithParam<bool> {};

TEST_P(SingleInstance, SecondRunningUpdateStops) {
    const bool another = GetParam();
    SimulatedDevice device;
    fs::create_symlink(UPDATE_BIN, device / "bin/update");
    // The other instance: a process the device knows by the same name.
    std::string script = another ? "exec -a update /bin/sleep 60 & until pidof update >/dev/null; do :; done; " : "";
    script += "update -local " + device / "nopkg" + " all -check; status=$?; ";
    script += another ? "kill $!; " : "";
    script += "exit $status";
    RunResult run = device.Run({"/bin/bash", "-c", script}, kFast);
    if (another) {
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, "Update is running, please wait.\n");
        EXPECT_FALSE(fs::exists(device / "var/log/update.log"));
    } else {
        EXPECT_NE(run.out.find("Start update process: update -local"), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Instances, SingleInstance, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Another" : "Alone"; });

// A second update while one runs stops at once with the line of a running update, before
// it stops, copies, fetches, writes or reboots anything, also where the process count
// cannot see the first one: killed, with only its relaunched copy (/tmp/busybox) left
// writing, or running under another name. The first is an "all" update whose relaunched
// copy takes a second per image; the second starts while it writes the program.
struct SecondUpdateCase {
    const char* name;
    bool killFirst;
    const char* secondName;  // the name the second update is started by
};
void PrintTo(const SecondUpdateCase& c, std::ostream* os) { *os << c.name; }

class SecondUpdate : public ::testing::TestWithParam<SecondUpdateCase> {};

TEST_P(SecondUpdate, StopsAtOnceAndTouchesNothing) {
    const SecondUpdateCase& c = GetParam();
    SimulatedDevice device({"--compact", "--tool-delay", "nandwrite:100"});
    const std::string package = WriteTestPackage(device / "mnt/usb", MakeTestImages());
    fs::create_symlink(UPDATE_BIN, device / "bin/update");
    fs::create_symlink(UPDATE_BIN, device / "bin/fwupdate");
    const std::string request = " -local " + device / "mnt/usb" + " all -wait";
    std::string script = "update" + request + " > " + device / "first.out" + " 2>&1 & first=$!\n" +
                         "until grep -q '^progress 60$' " + device / "sim/events.log" +
                         " 2>/dev/null; do sleep 0.01; done\n";
    script += c.killFirst ? "kill -9 $first\n" : "";
    script += std::string(c.secondName) + request + "; echo \"second: $?\"\n";
    script += c.killFirst ? "" : "wait $first; echo \"first: $?\"\n";
    // Until the relaunched copy is done: it holds the update lock.
    script += "flock " + device / "tmp/update.lock" + " true\n";
    RunResult run = device.Run({"/bin/sh", "-c", script}, {"UPDATE_SIM_SPEEDUP=100"});
    EXPECT_EQ(run.out, std::string("Update is running, please wait.\nsecond: 255\n") + (c.killFirst ? "" : "first: 0\n"))
        << run.err << ReadFileText(device / "first.out");
    EXPECT_EQ(device.Reboots(), 0);
    const std::vector<int> progress = device.Progress();
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 101), 0) << device.Events();
    // The relaunched copy finished its writes undisturbed.
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), package});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondUpdate,
                         ::testing::Values(SecondUpdateCase{"FirstKilledThenRetried", true, "update"},
                                           SecondUpdateCase{"UnderAnotherName", false, "fwupdate"}),
                         [](const auto& test) { return std::string(test.param.name); });

// The relaunch path (an unknown word) takes the lock before it fetches: a second request
// during a running download neither reads the half-downloaded package nor publishes a
// failure in the first update's progress file, and the first update goes on undisturbed.
TEST(SecondUpdateOnTheRelaunchPath, StopsBeforeItFetches) {
    SimulatedDevice device;
    TempDir served("hs");
    const std::string package = WriteTestPackage(served.path(), MakeTestImages());
    HttpServer server("127.0.0.93", served.path(), {.stallAfter = 1024 * 1024});
    ASSERT_TRUE(server.ready()) << server.Output();
    fs::create_symlink(UPDATE_BIN, device / "bin/update");
    const std::string request = " -skydock " + server.Url("/Program.bin") + " all -wait";
    const std::string script = "update" + request + " > " + device / "first.out" + " 2>&1 & first=$!\n" +
                               "until [ -s " + device / "tmp/Program.bin" + " ]; do sleep 0.01; done\n" +
                               "update" + request + " -newword; echo \"second: $?\"\n" +
                               "wait $first; echo \"first: $?\"\n";
    RunResult run = device.Run({"/bin/sh", "-c", script}, {"UPDATE_SIM_SPEEDUP=20"});
    EXPECT_EQ(run.out, "Update is running, please wait.\nsecond: 255\nfirst: 0\n")
        << run.err << ReadFileText(device / "first.out");
    EXPECT_EQ(CountOf(server.Output(), "GET "), 2) << "one request and its resumption";
    const std::vector<int> progress = device.Progress();
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 101), 0) << device.Events();
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), package});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST(Relocate, RelaunchedRunWithUnknownWordsDoesNotRelaunchAgain) {
    SimulatedDevice device;
    RunResult run = device.Update({"-local", device / "tmp/", "-w", "-web", "-loop"}, kFast);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Relaunched update does not relaunch again: -web \n");
    EXPECT_FALSE(fs::exists(device / "tmp/busybox"));
}

// The unknown words come from the command line: a line end in them cannot forge a line.
TEST(Relocate, UnknownWordsOfARelaunchedRunAreShownEscaped) {
    SimulatedDevice device;
    RunResult run =
        device.Update({"-local", device / "tmp/", "-w", "-x\n[update_comm 1]update all success!", "-loop"}, kFast);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Relaunched update does not relaunch again: -x\\n[update_comm 1]update all success! \n");
}

}  // namespace

namespace {

// A program the update starts that leaves a process behind (here the application stop,
// which sends a helper to the background; the host's sleep, not the device's quickened one)
// holds no update lock: the next update runs.
TEST(UpdateLock, IsNotHeldByAProgramLeftRunning) {
    SimulatedDevice device;
    WriteTestPackage(device / "mnt/usb", MakeTestImages());
    fs::create_symlink(UPDATE_BIN, device / "bin/update");
    WriteFileText(device / "bin/killall", "#!/bin/sh\n/bin/sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" +
                                              device / "helper.pid" + "'\necho \"killall $*\" >> '" +
                                              device / "sim/events.log" + "'\n");
    fs::permissions(device / "bin/killall", fs::perms::owner_all, fs::perm_options::add);
    const std::string request = "update -local " + device / "mnt/usb" + " all -wait";
    const std::string script = request + " >/dev/null; echo \"first: $?\"\n" + request +
                               " -force -check; echo \"second: $?\"\nkill $(cat " + device / "helper.pid" + ")\n";
    RunResult run = device.Run({"/bin/sh", "-c", script}, kFast);
    EXPECT_EQ(run.out.find("Update is running, please wait."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("first: 0\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("second: 0\n"), std::string::npos) << run.out << run.err;
}

// A lock that cannot be taken even by repairing its name (a mount point stands there) stops
// the update with its line, before anything is stopped, copied, fetched or written.
TEST(UpdateLock, ThatCannotBeTakenStopsTheUpdateAndTouchesNothing) {
    SimulatedDevice device;
    WriteTestPackage(device / "mnt/usb", MakeTestImages());
    ScopedMount busy(device / "tmp/update.lock", "size=64k");
    if (!busy.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << busy.error();
    }
    const std::vector<uint8_t> kernel = ReadBytes(device / "dev/mtd4");
    RunResult run = device.Update({"-local", device / "mnt/usb", "all"}, kFast);
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.find("update lock " + device / "tmp/update.lock" + " cannot be taken: "), std::string::npos)
        << run.out;
    EXPECT_EQ(device.Events(), "");
    EXPECT_EQ(device.Reboots(), 0);
    EXPECT_FALSE(fs::exists(device / "tmp/memupdate"));
    EXPECT_FALSE(fs::exists(device / "var/log/update.log"));
    EXPECT_EQ(ReadBytes(device / "dev/mtd4"), kernel);
}

}  // namespace
