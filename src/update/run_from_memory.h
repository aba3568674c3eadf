// The move into RAM: the program continues from a copy in /tmp before the flash that
// holds it is rewritten.
#pragma once
#include <cstddef>

inline constexpr size_t UPDATE_EXE_PATH_LEN = 64;

// The running program's file ("/proc/self/exe", at most UPDATE_EXE_PATH_LEN - 1 characters):
// 0, or -1 after "read update link failed, error: %s" (log and console, under module).
[[nodiscard]] int UPDATE_ReadExePath(char (&self)[UPDATE_EXE_PATH_LEN], const char* module);

// 0 when already running from RAM; otherwise re-executes from /tmp/memupdate with the same
// words and only returns on failure.
[[nodiscard]] int UPDATE_RunFromMemory(char** argv);
