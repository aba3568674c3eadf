// A progress line on standard error while long work runs, as dd status=progress shows it:
// only when standard error is a terminal and the run is not --quiet, and only for work of
// some size; redrawn at most ten times a second, cleared when the work ends.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "cli/cli.h"

// -q, --quiet: no progress, and no line that only says the work went well.
CLI_OPTION_S CLI_QuietOption();

class CLI_Progress {
public:
    // what: "verify Program.bin"; total: the bytes the work will go through.
    CLI_Progress(const char* program, std::string what, uint64_t total, bool quiet);
    ~CLI_Progress();
    CLI_Progress(const CLI_Progress&) = delete;
    CLI_Progress& operator=(const CLI_Progress&) = delete;

    // bytes more of the work are done.
    void Add(uint64_t bytes);
    // Takes the line away until the next Add draws it again (before other lines are printed).
    void Pause();
    // Adds to the meter of the work under way, if any: for code that moves the bytes but
    // does not hold the meter.
    static void AddToCurrent(uint64_t bytes);
    // Takes the line of the work under way away, so that a message stands on a line of its own.
    static void PauseCurrent();

    // Work below this many bytes ends too soon to be worth a line.
    static constexpr uint64_t kLeast = uint64_t{16} << 20;

private:
    void Draw();

    std::string prefix_;  // "fwpack: verify Program.bin: "
    uint64_t total_;
    uint64_t done_ = 0;
    bool shown_ = false;
    bool enabled_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
    CLI_Progress* outer_;
};
