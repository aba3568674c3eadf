// The update log and the console. Every message is one formatted write followed by a
// flush, so the job thread and the main thread never interleave inside a line.
//
// A source file names its module once:
//     static constexpr char LOG_MODULE[] = "update";
// and reports with LOG_BOTH (log line, then standard output), LOG_ONLY or CON_ONLY.
// The text is written exactly as given in both places; the log line gets the prefix
// "YYYY-MM-DD HH:MM:SS[module line]".
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

// Opens the update log (mode "a+"); closes a log that is open first. False when it
// cannot be opened: the log then stays absent and log writes are skipped.
[[nodiscard]] bool SYS_LogOpen(const std::string& path);
void SYS_LogClose();

void SYS_LogWrite(const char* module, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void SYS_LogConsole(const char* module, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void SYS_Console(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the log line prefix for the given broken-down local time (exposed for tests).
std::string SYS_LogPrefix(const struct tm& local, const char* module, int line);

// Outside text (file names, versions, board types, words from a package or a device file)
// as a log or console line shows it: every control character is written in an escaped
// form ("\\n", "\\r", "\\t", "\\x1b"), so such text can never end a line early or forge
// another one. Printable characters pass unchanged.
std::string SYS_LogText(std::string_view text);

// What a log or console line shows in place of a password.
inline constexpr const char SYS_PASSWORD_MASK[] = "******";

#define LOG_ONLY(...) SYS_LogWrite(LOG_MODULE, __LINE__, __VA_ARGS__)
#define LOG_BOTH(...) SYS_LogConsole(LOG_MODULE, __LINE__, __VA_ARGS__)
#define CON_ONLY(...) SYS_Console(__VA_ARGS__)
// The same for one function that reports under another module's name.
#define LOG_ONLY_AS(module, ...) SYS_LogWrite(module, __LINE__, __VA_ARGS__)
#define LOG_BOTH_AS(module, ...) SYS_LogConsole(module, __LINE__, __VA_ARGS__)
