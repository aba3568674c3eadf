// A fresh simulated device per test, and programs run on it (files.h and run_program.h
// come with it).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

// Runs a command on the device at root: devsim run ROOT -- COMMAND...
RunResult RunOnDevice(const std::string& root, const std::vector<std::string>& command,
                      const std::vector<std::string>& env = {});

// A simulated device in a short temporary directory, removed at the end of the test.
class SimulatedDevice {
public:
    // prefix: the start of the folder's name under /tmp (a test of what a path may hold).
    explicit SimulatedDevice(const std::vector<std::string>& createOptions = {"--compact"}, const char* prefix = "dv");
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    const std::string& path() const { return root_; }
    std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }
    // Runs the update tool on the device: devsim run ROOT -- build/update WORDS...
    RunResult Update(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) const;
    RunResult Run(const std::vector<std::string>& command, const std::vector<std::string>& env = {}) const;
    std::string Events() const { return ReadFileText(root_ + "/sim/events.log"); }
    // Progress values in the order the device's processes published them.
    std::vector<int> Progress() const;
    // Signals to process 1 that the device's processes sent (three per reboot).
    int Reboots() const;

private:
    TempDir dir_;
    std::string root_ = dir_.path();
};

// A NAND partition after a write: node ("mtd4") holds image, then erased bytes to its end.
::testing::AssertionResult HoldsImage(const SimulatedDevice& device, const std::string& node, const std::vector<uint8_t>& image);
