// Shell lines, sleeps, and the reboot primitive.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

// Runs a line through the system's shell and waits for it. 0 when the status is 0; -1
// when the shell cannot be started or the line was ended by a signal; otherwise the
// line's exit code.
[[nodiscard]] int FUNC_System(const char* command);
[[nodiscard]] inline int FUNC_System(const std::string& command) { return FUNC_System(command.c_str()); }

// FUNC_System with the line's standard error taken into *errors (its first 64 KiB) instead
// of the caller's: text of outside origin (a server's error message) that the caller shows
// escaped, never raw.
[[nodiscard]] int SYS_SystemErrors(const std::string& command, std::string* errors);

// Maps a wait status the way FUNC_System reports it (exposed for tests).
int SYS_MapShellStatus(int status);

// Quotes one outside word for a shell line so that the shell passes it on unchanged
// and never interprets it. Every shell line with such a word uses this. A word made only
// of characters the shell does not act on (letters, digits, / . _ - + : , @ %) is left
// as it is; anything else, and the empty word, is put in single quotes.
std::string SYS_ShellQuote(std::string_view word);
// A device path mapped under the device root and quoted for a shell line.
std::string SYS_ShellPath(std::string_view devicePath);

// The shell FUNC_System starts ("/bin/sh"); tests point it elsewhere.
void SYS_SetShell(const char* path);

// Starts the program at argv[0] (a path: the command path is not searched) with argv
// and the current environment, in a child that borrows the caller's memory until the
// program runs (the caller waits meanwhile). Returns the child's id, or a negative value
// with errno set when no child could be created. When the program could not be started,
// *startError receives the reason and the child ends at once with status 1; else 0.
[[nodiscard]] pid_t SYS_SpawnDirect(char* const argv[], int* startError);
// Waits for that child, hearing also of stops and continuations; a wait interrupted by
// a signal handler is repeated. Returns what waitpid returns.
[[nodiscard]] pid_t SYS_WaitChild(pid_t pid, int* status);

// A stream reading the output of a shell line (popen), closed with the wait for the line's
// end. Empty with errno set when the shell cannot be started.
[[nodiscard]] UniquePipe SYS_OpenPipe(const std::string& command);

// Replaces this process by the program at path with argv and the current environment
// (execv). Returns only on failure: -1 with errno set.
int SYS_Exec(const std::string& path, char* const argv[]);

// The process environment: the value of name (nullptr when unset), and a value set for
// this process and the programs it starts (0, or -1 with errno set).
[[nodiscard]] const char* SYS_GetEnv(const char* name);
int SYS_SetEnv(const char* name, const std::string& value);

// Sleeps; on the simulated device UPDATE_SIM_SPEEDUP=N divides every sleep by N.
void SYS_Sleep(unsigned seconds);
void SYS_SleepMs(unsigned milliseconds);
unsigned SYS_SimSpeedup();

// Flushes the file systems (a no-op on the simulated device, which lives on the host).
void SYS_Sync();

// Sends sig to process 1. On the simulated device the signal becomes a record in the
// device root (sim/reboot.log and sim/events.log). A host build never signals process 1:
// it returns -1. A build for the recorder or the test VM sends the signal.
[[nodiscard]] int SYS_SignalInit(int sig);

// On the simulated device: appends one line to ROOT/sim/events.log (a no-op on the recorder).
void SYS_SimEvent(const std::string& line);
