// Device root: every fixed device path goes through SYS_Path so the same code runs on
// the recorder (no root set: paths unchanged) and on the simulated device. Which of the two
// a build holds is chosen by CMake: the recorder's build has no device root at all.
#pragma once
#include <string>
#include <string_view>

// The directory playing the device's "/" (UPDATE_SYSROOT), without a trailing slash;
// empty on the real device.
const std::string& SYS_Root();
bool SYS_HasRoot();
// Maps an absolute device path ("/tmp/busybox") under the device root.
std::string SYS_Path(std::string_view devicePath);
// Re-reads UPDATE_SYSROOT (tests change it within one process). Host builds only: a build
// for the recorder has no device root.
void SYS_ReloadRoot();
