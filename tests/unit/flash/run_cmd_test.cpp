// The command runner: word limits, no shell, no search path, how a program's end maps.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "flash/run_cmd.h"
#include "platform/sys_log.h"
#include "support/capture.h"
#include "support/mtd_only_root.h"
#include "support/temp_dir.h"

namespace {

// One test program with several behaviours, chosen by its first word.
const char kProgram[] = R"(#!/bin/sh
dir=$(dirname "$0")
case "$1" in
exit) exit "$2" ;;
args) shift; { echo "$#"; for a in "$@"; do echo "[$a]"; done; } > "$dir/args"; exit 0 ;;
kill) kill -9 $$ ;;
stop)
  # Continued only once the runner has reported the stop, and ends only once it has
  # reported the continuation, so that neither report can be missed.
  ( until grep -q "stopped by signal" "$2"; do sleep 0.01; done; kill -CONT $$ ) &
  kill -STOP $$
  until grep -q "continued by signal" "$2"; do sleep 0.01; done
  wait
  exit 0 ;;
esac
exit 9
)";

class RunCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = dir_ + "/t.sh";
        WriteFileText(program_, kProgram);
        chmod(program_.c_str(), 0755);
        log_ = dir_ + "/update.log";
        ASSERT_TRUE(SYS_LogOpen(log_));
    }
    void TearDown() override {
        SYS_LogClose();
    }
    int Run(const std::string& line) {
        StdoutCapture out;
        int result = FUNC_RunCmd(line.c_str());
        console_ = out.Take();
        return result;
    }
    std::string Log() const { return ReadFileText(log_); }

    TempDir scratch_{"rc"};
    const std::string dir_ = scratch_.path();
    std::string program_, log_, console_;
};

struct LimitCase {
    const char* name;
    int lineLength;     // blanks appended up to this length (0: none)
    int wordLength;     // length of one more word (0: none)
    int words;          // number of further one-letter words
    int result;
    const char* report;  // nullptr: none; the report on the log and the console
};

class RunCmdLimitTest : public RunCmdTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RunCmdLimitTest, RefusesLinesAndWordsBeyondTheLimits) {
    const LimitCase& row = GetParam();
    std::string line = program_ + " exit 0";
    if (row.wordLength > 0) {
        // Appended in two steps: GCC 12 for 32-bit ARM misreads " " + string as an overlapping copy.
        line += ' ';
        line.append(static_cast<size_t>(row.wordLength), 'w');
    }
    for (int i = 0; i < row.words; ++i) {
        line += " x";
    }
    if (row.lineLength > 0) {
        line.resize(static_cast<size_t>(row.lineLength), ' ');
    }
    EXPECT_EQ(Run(line), row.result);
    if (row.report != nullptr) {
        EXPECT_NE(Log().find(row.report), std::string::npos) << Log();
        EXPECT_NE(console_.find(row.report), std::string::npos) << console_;
    } else {
        EXPECT_EQ(Log(), "");
    }
}

// The program path and "exit 0" are three words.
INSTANTIATE_TEST_SUITE_P(
    Limits, RunCmdLimitTest,
    ::testing::Values(LimitCase{"Line511", 511, 0, 0, 0, nullptr},
                      LimitCase{"Line512", 512, 0, 0, -1, "Invalid argument: cmd len 512\n"},
                      LimitCase{"Word63", 0, 63, 0, 0, nullptr},
                      LimitCase{"Word64", 0, 64, 0, -1, "Invalid argument: arg num 3 arg len 64\n"},
                      LimitCase{"Words30", 0, 0, 27, 0, nullptr},
                      LimitCase{"Words31", 0, 5, 27, -1, "Invalid argument: arg num 30 arg len 1\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RunCmdTest, BlanksAndTabsSeparateWordsAndQuotesAreText) {
    EXPECT_EQ(Run(program_ + " \t args  \t\ta\t\t b   'c d'  "), 0);
    EXPECT_EQ(ReadFileText(dir_ + "/args"), "4\n[a]\n[b]\n['c]\n[d']\n");
}

TEST_F(RunCmdTest, ExitStatusAndSignal) {
    EXPECT_EQ(Run(program_ + " exit 3"), 3);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(Run(program_ + " kill"), -1);
    EXPECT_NE(Log().find(" killed by signal 9\n"), std::string::npos) << Log();
    EXPECT_NE(console_.find(" killed by signal 9\n"), std::string::npos);
}

TEST_F(RunCmdTest, KeepsWaitingThroughStopAndContinue) {
    EXPECT_EQ(Run(program_ + " stop " + log_), 0);
    const std::string log = Log();
    size_t stopped = log.find(" stopped by signal 19\n");
    size_t continued = log.find(" continued by signal\n");
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(continued, std::string::npos) << log;
    EXPECT_LT(stopped, continued);
}

TEST_F(RunCmdTest, AProgramThatCannotBeStartedGivesOne) {
    // No search of the command path: "sh" is looked for in the current directory.
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    int relative = Run("sh -c true");
    std::filesystem::current_path(here);
    EXPECT_EQ(relative, 1);
    EXPECT_NE(Log().find("Failed to exe cmd No such file or directory\n"), std::string::npos) << Log();
    EXPECT_EQ(Run(dir_ + "/missing"), 1);
}

}  // namespace
