// The device root every devsim subcommand works on.
#pragma once
#include <string>

// A root that is no device: the work cannot be done (exit status 1, as for any file that
// cannot be used).
inline constexpr int SIM_EXIT_NOT_A_DEVICE = 1;

// The absolute path of a simulated device's root. false, after printing
// "devsim: ROOT is not a simulated device (devsim create it first)", when ROOT is not one.
bool SIM_DeviceRoot(const std::string& text, std::string* absolute);
