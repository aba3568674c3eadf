// The capability file's list of language-set words ("SupportLanguage"): FUNC_ParseNumList
// against a small model written from its rules. Input: a count byte, then the text.
#include <cstdint>
#include <string>
#include <vector>

#include "custom/language.h"
#include "support/fuzz_support.h"

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5U;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One field: blanks, an optional "+", then digits up to the first other character; no digit
// reads 0, a value beyond 32 bits reads 4294967295.
uint32_t Number(const std::string& field) {
    size_t at = 0;
    while (at < field.size() && IsBlank(field[at])) {
        ++at;
    }
    if (at < field.size() && field[at] == '+') {
        ++at;
    }
    std::string digits;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9') {
        digits.push_back(field[at++]);
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 10 || (digits.size() == 10 && digits > "4294967295")) {
        return UINT32_MAX;
    }
    return digits.empty() ? 0 : static_cast<uint32_t>(std::stoull(digits));
}

std::vector<uint32_t> Model(const std::string& text, size_t count) {
    std::vector<uint32_t> words(count + 2, kUntouched);
    size_t filled = 0;
    std::string field;
    for (size_t i = 0; i <= text.size() && filled < count; ++i) {
        if (i == text.size() || text[i] == ',') {
            if (!field.empty()) {
                words[filled++] = Number(field);
            }
            field.clear();
        } else {
            field.push_back(text[i]);
        }
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t count = data[0] % 8;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Two guard words past the count: nothing may be written there.
    std::vector<uint32_t> words(count + 2, kUntouched);
    FUNC_ParseNumList(text, count, words.data());
    const std::vector<uint32_t> expected = Model(text, count);
    for (size_t i = 0; i < words.size(); ++i) {
        FUZZ_CHECK(words[i] == expected[i], "word " + std::to_string(i) + " of " + std::to_string(count) + " is " +
                                                std::to_string(words[i]) + ", expected " +
                                                std::to_string(expected[i]) + " for " + FUZZ_Show(text));
    }
    return 0;
}
