// Simulated time for tests of code that counts seconds by sleeping (the update watch): a
// hook that takes every sleep of the platform layer in place of the real one.
#pragma once

namespace simdev {

// Called with the length of each sleep instead of sleeping; nullptr restores real sleeps.
// Set and cleared by one thread while nothing else of the process sleeps.
using SleepHook = void (*)(unsigned milliseconds);
void SetSleepHook(SleepHook hook);

}  // namespace simdev
