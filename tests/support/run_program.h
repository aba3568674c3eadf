// Running a program for a test: its two streams and its status, with a time limit.
#pragma once
#include <chrono>
#include <string>
#include <vector>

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
