// The device root every devsim subcommand works on.
#pragma once
#include <string>

inline constexpr int SIM_EXIT_NOT_A_DEVICE = 2;

// The absolute path of a simulated device's root. false, after printing
// "devsim: ROOT is not a simulated device (devsim create it first)", when ROOT is not one.
bool SIM_DeviceRoot(const std::string& text, std::string* absolute);
