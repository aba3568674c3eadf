#include "package/package_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CrcSumCase {
    const char* text;
    uint32_t expected;
};

// The quotes keep empty text and leading blanks visible in a failure report.
void PrintTo(const CrcSumCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class CrcSumText : public ::testing::TestWithParam<CrcSumCase> {};

TEST_P(CrcSumText, ParsesAsSignedDecimal) {
    EXPECT_EQ(PKG_ParseCrcSum(GetParam().text), GetParam().expected) << "'" << GetParam().text << "'";
}

// Parsing skips leading blanks, takes one sign and stops at the first non-digit, so "12ab" gives
// 12 while "- 5" has no digit after its sign and gives 0. A leading zero does not mean octal:
// "0123" is 123, not 83. Negative values are returned as their 32-bit two's complement, so "-1"
// becomes 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Package, CrcSumText,
                         ::testing::Values(CrcSumCase{"0123", 123u}, CrcSumCase{"12ab", 12u},
                                           CrcSumCase{"-1", 0xFFFFFFFFu},
                                           CrcSumCase{"4294967295", 2147483647u},  // saturates, never 0xFFFFFFFF
                                           CrcSumCase{"-2147483648", 0x80000000u},
                                           CrcSumCase{"-99999999999999999999", 0x80000000u},
                                           CrcSumCase{"2147483647", 2147483647u}, CrcSumCase{"  \t+42", 42u},
                                           CrcSumCase{"", 0u}, CrcSumCase{"abc", 0u}, CrcSumCase{"- 5", 0u},
                                           CrcSumCase{"-", 0u}));

TEST(PackageHead, SplitsFieldsAndCutsThem) {
    // The text after the fourth '$' is dropped and not counted as a field.
    const PKG_HEAD_FIELDS_S full = PKG_SplitHead("5.20$note$B1A20P02$-1$extra");
    EXPECT_EQ(full.uiFields, 4u);
    EXPECT_EQ(full.strInner, "5.20");
    EXPECT_EQ(full.strNote, "note");
    EXPECT_EQ(full.strPub, "B1A20P02");
    EXPECT_EQ(full.strCrcSum, "-1");

    const PKG_HEAD_FIELDS_S three = PKG_SplitHead("inner$note$pub");
    EXPECT_EQ(three.uiFields, 3u);
    EXPECT_EQ(PKG_ParseCrcSum(three.strCrcSum), 0u);  // no crcSum: the expected checksum stays 0

    const PKG_HEAD_FIELDS_S two = PKG_SplitHead("inner$note");
    EXPECT_EQ(two.strPub, "");

    // The 40-letter note is cut to 32, and the cut must not shift the fields behind it.
    const PKG_HEAD_FIELDS_S longNote = PKG_SplitHead("i$" + std::string(40, 'n') + "$p$1");
    EXPECT_EQ(longNote.strNote, std::string(32, 'n'));
    EXPECT_EQ(longNote.strPub, "p");
}

TEST(PackageHead, HeadWithoutNulIsItsWholeField) {
    // The zero fill ends the compatibility text after its single 'X'; the head has no NUL within
    // its 256 bytes, so only the field length can stop it.
    std::string file(4096, '\0');
    file.replace(0, 256, std::string(256, 'A'));
    file[256] = 'X';  // the compatibility list right behind it is not part of the head
    const std::string_view head = PKG_HeadText(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    EXPECT_EQ(head, std::string(256, 'A'));
    EXPECT_EQ(PKG_CompatText(reinterpret_cast<const uint8_t*>(file.data()), file.size()), "X");
}

TEST(PackageTable, EntriesOutsideCountOrFileReadAsAbsent) {
    FILE_STRUCT_S table[2] = {};
    std::snprintf(table[0].FileName, sizeof table[0].FileName, "kernel");
    table[0].FileLength = 100;
    // 4096 + 100 = 4196 ends exactly at the end of the file, the last place that is still
    // accepted.
    table[0].FileOffset = 4096;
    table[1].FileLength = 100;
    table[1].FileOffset = 4097;  // one byte past a file of 4196 bytes
    const uint64_t fileSize = 4196;

    EXPECT_EQ(PKG_GetFileEntry(table, 2, fileSize, 0).FileLength, 100u);
    EXPECT_EQ(PKG_EntryName(PKG_GetFileEntry(table, 2, fileSize, 0)), "kernel");
    EXPECT_EQ(PKG_GetFileEntry(table, 2, fileSize, 1).FileLength, 0u);
    EXPECT_EQ(PKG_GetFileEntry(table, 2, fileSize, 2).FileLength, 0u);
    EXPECT_EQ(PKG_GetFileEntry(table, 1, fileSize, 1).FileLength, 0u);
    // With a count of 0 the table pointer must not be followed.
    EXPECT_EQ(PKG_GetFileEntry(nullptr, 0, fileSize, 0).FileLength, 0u);
    // Offset and length near 2^32 must not wrap around into the file.
    table[1].FileOffset = 0xFFFFFFF0u;
    // In 32 bits this sum would be 0x10, well inside the file; the true end, 0x100000010, is past
    // it.
    table[1].FileLength = 0x20u;
    EXPECT_EQ(PKG_GetFileEntry(table, 2, UINT32_MAX, 1).FileLength, 0u);
}

TEST(PackageTable, NamesFillingTheirFieldStayTerminated) {
    uint8_t raw[PKG_ENTRY_LEN];
    std::fill(std::begin(raw), std::end(raw), 'N');
    COM_PutLe32(raw + 128, 7);
    const FILE_STRUCT_S entry = PKG_DecodeEntry(raw);
    EXPECT_EQ(PKG_EntryName(entry), std::string(127, 'N'));
    EXPECT_EQ(entry.FileLength, 7u);
}

TEST(PackageProfile, PositionsOfTheSelectedProfile) {
    const DEVICE_PROFILE_S* profile = UPDATE_FindProfile(8)->pstProfile;
    EXPECT_EQ(PKG_SlotPosition(profile, PROFILE_SLOT_ACTIVEX), 5u);
    EXPECT_EQ(PKG_UpdateToolPosition(profile), 8u);
    EXPECT_EQ(PKG_CustomPosition(profile), 10u);
    // Positions count from zero, so reading position 10 takes at least 11 entries.
    EXPECT_EQ(PKG_MinimumCount(profile), 11u);
    EXPECT_STREQ(PKG_PositionRole(profile, 3), "kernel");
    EXPECT_EQ(PKG_PositionRole(profile, 9), nullptr);  // backup environment: never read
    // A profile with slave boards reads up to the slave program.
    EXPECT_EQ(PKG_MinimumCount(UPDATE_FindProfile(7)->pstProfile), 14u);
}

}  // namespace
