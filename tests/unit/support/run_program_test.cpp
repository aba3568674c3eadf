#include <gtest/gtest.h>

#include <chrono>

#include "support/run_program.h"

namespace {

TEST(RunProgram, CapturesStreamsStatusAndInput) {
    RunResult run = RunProgram({"/bin/sh", "-c", "read word; echo \"out $word\"; echo err >&2; exit 3"}, {}, "x\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "out x\n");
    EXPECT_EQ(run.err, "err\n");
}

TEST(RunProgram, KillsAProgramThatOutlivesTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    RunResult run = RunProgram({"/bin/sleep", "30"}, {}, "", std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // SIGKILL is signal 9, so the status is 137, the value a shell reports for it.
    EXPECT_EQ(run.status, 128 + 9);
    EXPECT_NE(run.err.find("program killed after 200 ms"), std::string::npos);
}

}  // namespace
