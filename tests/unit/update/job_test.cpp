// The watch's idle limit at its edge, on simulated time: each one-second sleep of the watch
// is one tick, and the job's status changes at a chosen tick.
#include <gtest/gtest.h>

#include "backend/sim_clock.h"
#include "common/progress.h"
#include "support/capture.h"
#include "update/job.h"

namespace {

// The script of the job for one case: progress 1 published during tick progressAt (0:
// never), the job finished during tick finishAt.
struct WatchScript {
    unsigned progressAt;
    unsigned finishAt;
};
WatchScript g_script;
unsigned g_ticks = 0;

void Tick(unsigned milliseconds) {
    ASSERT_EQ(milliseconds, 1000u) << "the watch sleeps one second a round";
    ++g_ticks;
    if (g_ticks == g_script.progressAt) {
        UPDATE_SetStatus(0, 1, 0);
    }
    if (g_ticks == g_script.finishAt) {
        UPDATE_SetStatus(0, 1, 1);
    }
}

struct WatchCase {
    const char* name;
    WatchScript script;
    int result;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class WatchLimit : public ::testing::TestWithParam<WatchCase> {
protected:
    void SetUp() override {
        COM_ResetStatus();
        g_ticks = 0;
        g_script = GetParam().script;
        simdev::SetSleepHook(Tick);
    }
    void TearDown() override {
        simdev::SetSleepHook(nullptr);
        COM_ResetStatus();
    }
};

TEST_P(WatchLimit, EndsExactlyAfterTheIdleLimit) {
    int result = 0;
    const std::string out = CapturedStdout([&] { result = UPDATE_Watch(); });
    EXPECT_EQ(result, GetParam().result) << "after " << g_ticks << " seconds";
    EXPECT_EQ(out, "Begin to start watch!\n");
}

// The watch reads the status, then sleeps: a change during tick t is seen in round t + 1.
// With no progress, round 601 still watches (idle 600) and gives up after its sleep.
INSTANTIATE_TEST_SUITE_P(
    Ticks, WatchLimit,
    ::testing::Values(WatchCase{"FinishedAfter600IdleSeconds", {0, 600}, 0},
                      WatchCase{"Idle601SecondsGivesUp", {0, 601}, -5},
                      // Progress seen in round 601 starts the count again: 600 more idle seconds.
                      WatchCase{"ProgressAtSecond600ResetsTheCount", {600, 1201}, 0},
                      WatchCase{"AfterTheResetThe601stIdleSecondGivesUp", {600, 1202}, -5}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
