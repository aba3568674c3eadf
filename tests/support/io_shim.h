// The library the fwpack tests preload into it (support/preload/io_shim.cpp): the
// environment that loads it, and its trace read back.
#pragma once
#include <string>
#include <vector>

// True when this build has a library to preload into FWPACK_BIN (a cross build that runs
// the host's fwpack has none).
bool IoShimAvailable();

// Environment entries that preload the library into a program: its trace goes to trace,
// and with shrink ("SIZE:PATH") PATH is cut to SIZE bytes when a read first reaches past.
std::vector<std::string> IoShimEnv(const std::string& trace, const std::string& shrink = "");

// The trace's lines; the first is "loaded" when the library was loaded at all.
std::vector<std::string> IoShimTrace(const std::string& trace);
