// Shared pieces of the fuzz harnesses: checks that stop the run with a reproducer, the
// input cut into fields, a scratch device root, and the record of the word printer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A broken property is a finding like a crash: print what differs and abort, so that
// libFuzzer keeps the input as a reproducer (and a replay test fails).
[[noreturn]] void FUZZ_Fail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(condition, what)                          \
    do {                                                     \
        if (!(condition)) {                                  \
            FUZZ_Fail(__FILE__, __LINE__, (what));           \
        }                                                    \
    } while (0)

// Shown in a failure message: the text with every byte outside 32..126 as \xNN.
std::string FUZZ_Show(std::string_view text);

// The input cut at each NUL byte (so a seed stays readable); at most maxFields fields,
// the last one holding the rest.
std::vector<std::string> FUZZ_Fields(const uint8_t* data, size_t size, size_t maxFields);

// argv built from fields, with a program name in front; the strings stay owned by words.
struct FUZZ_ARGV_S {
    std::vector<std::string> words;
    std::vector<char*> argv;  // words' data, then nullptr
    explicit FUZZ_ARGV_S(std::vector<std::string> list);
    int argc() const { return static_cast<int>(words.size()); }
};

// Standard output goes to /dev/null for the whole run: the code under test prints its
// console lines and libFuzzer reports on standard error.
void FUZZ_QuietStdout();

// Runs body; when it calls exit(), the call comes back here instead: true with the
// status in *status. Every harness is linked with exit wrapped (-Wl,--wrap=exit), so
// only calls made inside body are caught. body must hold no object that needs a destructor
// at the moment it exits.
bool FUZZ_CatchExit(const std::function<void()>& body, int* status);

// A scratch directory that lives for the whole run (removed at exit).
const std::string& FUZZ_ScratchDir();
// Points the platform layer at root (UPDATE_SYSROOT); an empty root clears it.
void FUZZ_SetSysroot(const std::string& root);
void FUZZ_WriteFile(const std::string& path, std::string_view bytes);
std::string FUZZ_ReadFile(const std::string& path);
void FUZZ_MakeDirs(const std::string& path);
void FUZZ_RemoveTree(const std::string& path);

// The word printer (fuzz/support/wordecho.cpp) appends one record per run to the file
// that WORDECHO_LOG names: how it was called (argv[0]) and its words.
struct FUZZ_RUN_S {
    std::string program;
    std::vector<std::string> words;
    bool operator==(const FUZZ_RUN_S& other) const { return program == other.program && words == other.words; }
};
std::vector<FUZZ_RUN_S> FUZZ_ReadRuns(const std::string& logPath);
std::string FUZZ_ShowRuns(const std::vector<FUZZ_RUN_S>& runs);
// The word printer's path (built next to the harnesses).
const char* FUZZ_WordEcho();
