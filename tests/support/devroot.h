// Test helpers: a fresh simulated device per test, and programs run on it.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    long peakKiB = 0;  // the program's peak resident memory (its largest process')
};

// How long RunProgram waits for a program before it kills it (below the e2e lane's limit).
inline constexpr std::chrono::seconds kRunLimit{240};

// Runs argv (no shell) with extra environment entries, capturing both streams. A program
// still running after limit is killed (status 128 + 9, a note at the end of err).
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     const std::string& input = "", std::chrono::milliseconds limit = kRunLimit);

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
// Occurrences of needle in text.
int CountOf(const std::string& text, const std::string& needle);
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Deterministic bytes for test images.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

// A simulated device in a short temporary directory, removed at the end of the test.
class DevRoot {
public:
    explicit DevRoot(const std::vector<std::string>& createOptions = {"--compact"});
    DevRoot(const DevRoot&) = delete;
    DevRoot& operator=(const DevRoot&) = delete;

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
    TempDir dir_{"dv"};
    std::string root_ = dir_.path();
};
