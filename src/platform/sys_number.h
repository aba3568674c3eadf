// Numbers in the C syntax the tools and the simulated device read: "0x" hexadecimal, a
// leading 0 octal, otherwise decimal. Header-only, so that every layer and the platform
// backends share the one reading.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// A whole word that is one number no larger than limit (no sign, no blanks, nothing after
// it): true and *value; false and *value untouched otherwise.
[[nodiscard]] inline bool SYS_ParseNumber(std::string_view word, uint64_t limit, uint64_t* value) {
    if (word.empty() || word[0] == '-' || word[0] == '+' || word[0] == ' ' || word[0] == '\t') {
        return false;
    }
    const std::string text(word);
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > limit) {
        return false;
    }
    *value = parsed;
    return true;
}

[[nodiscard]] inline bool SYS_ParseNumber(std::string_view word, uint32_t* value) {
    uint64_t parsed = 0;
    if (!SYS_ParseNumber(word, UINT32_MAX, &parsed)) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// The number at the start of text, read up to the first character that does not fit (0
// when none does), as the flash applets read their option values.
inline unsigned long SYS_LeadingNumber(const char* text) { return std::strtoul(text, nullptr, 0); }
