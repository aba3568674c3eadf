// Runs a flash tool without a shell: the line is split into words at blanks and tabs
// and the first word is the program's path.
#pragma once

inline constexpr int RUNCMD_LINE_MAX = 512;  // a line must be shorter
inline constexpr int RUNCMD_WORDS_MAX = 30;
inline constexpr int RUNCMD_WORD_LEN = 64;  // a word must be shorter

// 0 when the program exited with 0, its exit status otherwise; -1 when the line was
// refused, the program was killed by a signal or the wait failed; the creation's
// negative result when no child could be created.
[[nodiscard]] int FUNC_RunCmd(const char* line);
// Whether FUNC_RunCmd would take the line (length, number and length of its words),
// without running it: 0, or -1 after the same refusal message the runner gives.
[[nodiscard]] int FLASH_CheckCmd(const char* line);
// Whether text can be one word of a runner line: not empty, no blank or tab, shorter
// than RUNCMD_WORD_LEN.
[[nodiscard]] bool FLASH_IsCmdWord(const char* word);
// Whether the runner could start this program: a regular file this process may execute.
// False with errno set (EACCES for anything but a regular file) otherwise.
[[nodiscard]] bool FLASH_IsRunnable(const char* program);
// Starts argv[0] with argv (ended by nullptr) and the current environment, waits for its
// end and maps it as FUNC_RunCmd says.
[[nodiscard]] int FUNC_ExecArgv(char* const argv[]);
