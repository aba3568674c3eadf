// The move into RAM, the single-instance rule and the refusal of a second relaunch, with
// the real binary on a simulated device.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/devroot.h"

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
void InstallRecordingCp(const DevRoot& device) {
    const std::string script = "#!/bin/sh\n"
                               "echo \"cp $*\" >> " + device / "sim/events.log" + "\n"
                               "printf '#!/bin/sh\\nprintf \"%%s\\\\n\" \"$@\" > " + device / "sim/relocated.words" +
                               "\\nexit 42\\n' > \"$3\"\n"
                               "chmod +x \"$3\"\n";
    WriteFileText(device / "bin/cp", script);
    chmod((device / "bin/cp").c_str(), 0755);
}

std::vector<std::string> CheckOnlyWords(const DevRoot& device) {
    return {"-local", device / "nopkg", "all", "-check"};
}

TEST(Relocate, StartedOutsideTmpItContinuesFromTheCopyWithTheSameWords) {
    DevRoot device;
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
    DevRoot device;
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
    DevRoot device;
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
    DevRoot device;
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
    DevRoot device;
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
    DevRoot device;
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

TEST(Relocate, RelaunchedRunWithUnknownWordsDoesNotRelaunchAgain) {
    DevRoot device;
    RunResult run = device.Update({"-local", device / "tmp/", "-w", "-web", "-loop"}, kFast);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Relaunched update does not relaunch again: -web \n");
    EXPECT_FALSE(fs::exists(device / "tmp/busybox"));
}

// The unknown words come from the command line: a line end in them cannot forge a line.
TEST(Relocate, UnknownWordsOfARelaunchedRunAreShownEscaped) {
    DevRoot device;
    RunResult run =
        device.Update({"-local", device / "tmp/", "-w", "-x\n[update_comm 1]update all success!", "-loop"}, kFast);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Relaunched update does not relaunch again: -x\\n[update_comm 1]update all success! \n");
}

}  // namespace
