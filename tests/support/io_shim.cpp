/*
 * Builds the environment that preloads the shim library into a program and reads back the trace
 * that it leaves. The library's path is fixed at compile time through TEST_IO_SHIM.
 */
#include "support/io_shim.h"

#include <cstdlib>
#include <fstream>

bool IoShimAvailable() { return std::string(TEST_IO_SHIM) != ""; }

std::vector<std::string> IoShimEnv(const std::string& trace, const std::string& shrink) {
    // A sanitized program wants its run-time first among the libraries; the preloaded one
    // stands before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already in ASAN_OPTIONS are kept in front, joined by a colon: "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    std::vector<std::string> env = {
        std::string("LD_PRELOAD=") + TEST_IO_SHIM, "IO_SHIM_TRACE=" + trace,
        "ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    if (!shrink.empty()) {
        env.push_back("IO_SHIM_SHRINK=" + shrink);
    }
    return env;
}

// A trace file that was never written gives an empty list.
std::vector<std::string> IoShimTrace(const std::string& trace) {
    std::vector<std::string> lines;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
