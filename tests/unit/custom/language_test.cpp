// The language table: codes by id, the supported set as bits, the number list of the
// capability file.
#include "custom/language.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The codes end at id 31 while the bit set reaches 127, so an id can be supported and still have
// no code. Id 255 lies beyond the four words and must count as unsupported.
TEST(LanguageCodes, TableRowsAndSetBits) {
    EXPECT_STREQ(FUNC_GetLangCode(0), "ZH");
    EXPECT_STREQ(FUNC_GetLangCode(2), "ZH_TW");
    EXPECT_STREQ(FUNC_GetLangCode(26), "BUL");
    EXPECT_STREQ(FUNC_GetLangCode(31), "VN");
    EXPECT_EQ(FUNC_GetLangCode(32), nullptr);
    EXPECT_EQ(FUNC_GetLangCode(127), nullptr);
    const uint32_t all[LANG_SET_WORDS] = {0, 0, 0, 0x80000000U};
    EXPECT_EQ(FUNC_IsLangSupported(all, 127), 1);
    EXPECT_EQ(FUNC_IsLangSupported(all, 126), 0);
    EXPECT_EQ(FUNC_IsLangSupported(all, 255), 0);
    uint32_t words[LANG_SET_WORDS] = {7, 7, 7, 7};
    // Only the fields found are stored: 12, then 0 for x3, and nothing after the last comma. The
    // last two words keep their 7, so a caller has to clear the array first.
    FUNC_ParseNumList(" 12, x3,", LANG_SET_WORDS, words);  // blanks skipped, a field without digits is 0
    EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{12, 0, 7, 7}));
}

}  // namespace
