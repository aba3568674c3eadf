#include "platform/sys_log.h"

#include <cstdarg>
#include <ctime>

namespace {
FILE* g_logStream = nullptr;

std::string FormatV(const char* format, va_list args) {
    va_list copy;
    // The first pass uses up a va_list, so it gets the copy and args stays fresh for a second
    // pass.
    va_copy(copy, args);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) {
        return {};
    }
    // vsnprintf returns the full length without the NUL: 511 characters fit, 512 need the second
    // pass.
    if (static_cast<size_t>(length) < sizeof small) {
        return std::string(small, static_cast<size_t>(length));
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

void WriteLogLine(const char* module, int line, const std::string& message) {
    if (g_logStream == nullptr) {
        return;
    }
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::string record = SYS_LogPrefix(local, module, line);
    record += message;
    std::fwrite(record.data(), 1, record.size(), g_logStream);
    // Flushed per record, so lines already logged are not lost if the process dies later.
    std::fflush(g_logStream);
}

void WriteConsole(const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fflush(stdout);
}
}  // namespace

std::string SYS_LogText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        // As a signed char, bytes from 0x80 up would be negative and be escaped; this way UTF-8
        // text passes unchanged.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown.push_back(c);
            continue;
        }
        switch (c) {
        case '\n': shown += "\\n"; break;
        case '\r': shown += "\\r"; break;
        case '\t': shown += "\\t"; break;
        default: {
            // Holds a backslash, an x, two hex digits and the NUL: byte 0x1b is shown as \x1b.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
        }
    }
    return shown;
}

bool SYS_LogOpen(const std::string& path) {
    // Closes an earlier stream first, which would otherwise leak.
    SYS_LogClose();
    g_logStream = std::fopen(path.c_str(), "a+");
    return g_logStream != nullptr;
}

void SYS_LogClose() {
    if (g_logStream != nullptr) {
        std::fclose(g_logStream);
        g_logStream = nullptr;
    }
}

std::string SYS_LogPrefix(const struct tm& local, const char* module, int line) {
    char prefix[128];
    // struct tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01.
    std::snprintf(prefix, sizeof prefix, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d[%s %d]",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, module, line);
    return prefix;
}

void SYS_LogWrite(const char* module, int line, const char* format, ...) {
    // Saves the formatting when no log is open.
    if (g_logStream == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string message = FormatV(format, args);
    va_end(args);
    WriteLogLine(module, line, message);
}

void SYS_LogConsole(const char* module, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatV(format, args);
    va_end(args);
    WriteLogLine(module, line, message);
    WriteConsole(message);
}

void SYS_Console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatV(format, args);
    va_end(args);
    WriteConsole(message);
}
