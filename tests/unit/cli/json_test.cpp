// Bytes from a package or a device as JSON text: valid UTF-8 stays, every other byte (and
// the backslash) is shown as \xNN, so the JSON library never meets a byte it refuses.
#include "cli/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    const char* name;
    std::string bytes;
    std::string shown;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class JsonText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonText, ShowsEveryByteOneWay) {
    const TextCase& c = GetParam();
    const std::string shown = CLI_JsonText(c.bytes);
    EXPECT_EQ(shown, c.shown);
    EXPECT_NO_THROW((void)CLI_JSON(shown).dump());
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonText,
    ::testing::Values(
        TextCase{"ascii", "5.21 \"x\"\t", "5.21 \"x\"\t"},
        TextCase{"backslash", "a\\b", "a\\x5Cb"},
        TextCase{"two_bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
        TextCase{"latin1_byte", "caf\xE9", "caf\\xE9"},
        TextCase{"lone_continuation_byte", "\x80", "\\x80"},
        TextCase{"overlong_two_bytes", "\xC0\xAF\xC1\xBF", "\\xC0\\xAF\\xC1\\xBF"},
        TextCase{"overlong_three_bytes", "\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},
        TextCase{"smallest_three_bytes", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        TextCase{"last_below_the_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        TextCase{"first_surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        TextCase{"last_surrogate", "\xED\xBF\xBF", "\\xED\\xBF\\xBF"},
        TextCase{"first_above_the_surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        TextCase{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},
        TextCase{"smallest_four_bytes", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        TextCase{"last_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        TextCase{"past_the_last_code_point", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        TextCase{"lead_byte_past_f4", "\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
        TextCase{"sequence_cut_by_the_end", "\xE2\x82", "\\xE2\\x82"},
        TextCase{"sequence_cut_by_ascii", "\xE2\x82z", "\\xE2\\x82z"}),
    [](const auto& test) { return std::string(test.param.name); });

// Whatever the bytes, the text is one the JSON library writes: every lead byte with every
// second byte, followed by the lowest and the highest continuation bytes.
TEST(JsonAnyBytes, MakeAStringTheLibraryWrites) {
    for (unsigned lead = 0; lead < 256; ++lead) {
        for (unsigned second = 0; second < 256; ++second) {
            for (unsigned rest : {0x80U, 0xBFU}) {
                const std::string bytes = {static_cast<char>(lead), static_cast<char>(second),
                                           static_cast<char>(rest), static_cast<char>(rest)};
                const std::string shown = CLI_JsonText(bytes);
                try {
                    (void)CLI_JSON(shown).dump();
                } catch (const CLI_JSON::exception& error) {
                    FAIL() << std::hex << lead << " " << second << " " << rest << ": " << error.what();
                }
            }
        }
    }
}

}  // namespace
