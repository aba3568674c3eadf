// flashcp's numbers: base from the prefix, as the device's tools read them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash/flash_applets.h"

namespace {

// The operand index counts the program name as 0: in "flashcp -o 0x20000 f d" the first operand
// "f" is at 3.
struct OptionCase {
    std::vector<std::string> words;
    uint32_t fileOffset, length, flashOffset;
    int firstOperand;
};

class FlashcpOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(FlashcpOptionsTest, ReadsNumbersWithTheirBase) {
    std::vector<std::string> words = GetParam().words;
    // The name has to go in before pointers are taken, because inserting moves the strings that
    // argv points into.
    words.insert(words.begin(), "flashcp");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // None of the rows expects 7, so an option that is not given must be set to 0 by the parser
    // itself.
    uint32_t fileOffset = 7, length = 7, flashOffset = 7;
    int first = FLASHCP_ParseOptions(static_cast<int>(words.size()), argv.data(), &fileOffset, &length, &flashOffset);
    EXPECT_EQ(fileOffset, GetParam().fileOffset);
    EXPECT_EQ(length, GetParam().length);
    EXPECT_EQ(flashOffset, GetParam().flashOffset);
    EXPECT_EQ(first, GetParam().firstOperand);
}

// A leading 0x means hexadecimal and a leading 0 octal, so "010" is 8. Reading stops at the first
// character that is no digit: "12k" gives 12 and "none" gives 0.
INSTANTIATE_TEST_SUITE_P(Numbers, FlashcpOptionsTest,
                         ::testing::Values(OptionCase{{"-o", "0x20000", "f", "d"}, 0, 0, 131072, 3},
                                           OptionCase{{"-o", "131072", "f", "d"}, 0, 0, 131072, 3},
                                           OptionCase{{"-o", "010", "f", "d"}, 0, 0, 8, 3},
                                           OptionCase{{"-g", "0X10", "-l", "12k", "f", "d"}, 16, 12, 0, 5},
                                           OptionCase{{"-l", "none", "f", "d"}, 0, 0, 0, 3},
                                           OptionCase{{"f", "d"}, 0, 0, 0, 1}));

}  // namespace
