// Compares what the simulated device's partitions hold with a package's images.
#pragma once
#include <string>
#include <vector>

// kinds: "uboot", "config", "kernel", "program", "activex"; empty: the "all" kinds.
// Prints one line per partition (with json: one JSON document; quiet: only the partitions
// that differ); 0 when every partition compared holds its image, 1 otherwise.
int SIM_Verify(const std::string& root, const std::string& package, const std::vector<std::string>& kinds,
               bool json, bool quiet = false);
// The kinds SIM_Verify takes.
std::vector<std::string> SIM_VerifyKinds();
