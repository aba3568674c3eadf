// Simulated time for tests of code that counts seconds by sleeping (the update watch): a
// hook that takes every sleep of the platform layer in place of the real one.
#pragma once
#include <ctime>
#include <string>

namespace simdev {

// The local time now as the device's log lines write it ("2026-12-21 10:00:00"), for the
// simulator's own records (sim/reboot.log).
inline std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    }
    return text;
}

// Called with the length of each sleep instead of sleeping; nullptr restores real sleeps.
// Set and cleared by one thread while nothing else of the process sleeps.
using SleepHook = void (*)(unsigned milliseconds);
void SetSleepHook(SleepHook hook);

}  // namespace simdev
