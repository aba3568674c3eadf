// Runs a command on a simulated device.
#pragma once
#include <string>
#include <vector>

// Returns the command's exit status (128 + signal when it was killed).
int SIM_Run(const std::string& root, const std::vector<std::string>& command);
