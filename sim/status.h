// What a simulated device is as it stands, as git status tells a tree: its profile, its
// identity and versions, its keys, and every fault, failing or slow program and power cut
// it was given.
#pragma once
#include <string>

// Prints the device's state; 0.
int SIM_Status(const std::string& root);
