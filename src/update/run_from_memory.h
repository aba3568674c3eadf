// The move into RAM: the program continues from a copy in /tmp before the flash that
// holds it is rewritten.
#pragma once
#include <cstddef>

inline constexpr size_t UPDATE_EXE_PATH_LEN = 64;

// 0 when already running from RAM; otherwise re-executes from /tmp/memupdate with the same
// words and only returns on failure.
[[nodiscard]] int UPDATE_RunFromMemory(char** argv);
