// Where an entry lies in its package file: only absent entries and entries wholly inside
// the file and under the checksum can be used.
#include "package/entry_place.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PlaceCase {
    const char* name;
    uint32_t offset;
    uint32_t length;
    PKG_ENTRY_PLACE_E place;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class EntryPlace : public ::testing::TestWithParam<PlaceCase> {};

constexpr uint64_t kFileSize = 10000;

TEST_P(EntryPlace, IsJudgedFromTheEntryAndTheFileSize) {
    FILE_STRUCT_S entry{};
    entry.FileOffset = GetParam().offset;
    entry.FileLength = GetParam().length;
    EXPECT_EQ(PKG_CheckEntryPlace(entry, kFileSize), GetParam().place);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryPlace,
    ::testing::Values(PlaceCase{"absent", 0, 0, PKG_ENTRY_ABSENT},
                      PlaceCase{"absent_with_any_offset", 0xFFFFFFFF, 0, PKG_ENTRY_ABSENT},
                      PlaceCase{"inside", 4096, 5904, PKG_ENTRY_INSIDE},
                      PlaceCase{"one_byte_past_the_end", 4096, 5905, PKG_ENTRY_OUTSIDE_FILE},
                      PlaceCase{"sum_beyond_32_bits", 0xFFFFFF00, 0x200, PKG_ENTRY_OUTSIDE_FILE},
                      PlaceCase{"below_the_checksum", 4095, 10, PKG_ENTRY_BELOW_CRC},
                      PlaceCase{"at_the_head", 0, 256, PKG_ENTRY_BELOW_CRC},
                      PlaceCase{"outside_is_judged_first", 100, 20000, PKG_ENTRY_OUTSIDE_FILE}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EntryPlace, DamagedPlacesSayWhy) {
    EXPECT_STREQ(PKG_EntryPlaceText(PKG_ENTRY_OUTSIDE_FILE), "lies outside the package file");
    EXPECT_STREQ(PKG_EntryPlaceText(PKG_ENTRY_BELOW_CRC), "starts below offset 4096, outside the package checksum");
    EXPECT_STREQ(PKG_EntryPlaceText(PKG_ENTRY_INSIDE), "");
}

// A count is cut when a record it leaves out still holds a usable entry; records the count
// honestly ends before (zeros, or bytes that are no entry of this file) leave it whole.
TEST(CutCount, IsFoundByTheFirstRecordThatHoldsAnEntry) {
    FILE_STRUCT_S records[3]{};
    EXPECT_EQ(PKG_FindCutEntry(8, records, 3, kFileSize), PKG_NO_POSITION);
    records[0].FileOffset = 100;  // below the checksum: no entry
    records[0].FileLength = 20;
    records[1].FileOffset = 4096;  // past the end of the file: no entry
    records[1].FileLength = 9000;
    EXPECT_EQ(PKG_FindCutEntry(8, records, 3, kFileSize), PKG_NO_POSITION);
    records[2].FileOffset = 5000;
    records[2].FileLength = 100;
    EXPECT_EQ(PKG_FindCutEntry(8, records, 3, kFileSize), 10u);
    EXPECT_EQ(PKG_FindCutEntry(8, records, 2, kFileSize), PKG_NO_POSITION);
}

// The edges of the records a count leaves out: the first of them, and the only one.
struct CutCase {
    const char* name;
    uint32_t count;
    std::vector<FILE_STRUCT_S> records;  // at positions count, count + 1, ...
    uint32_t cut;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutCountEdges : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCountEdges, FindTheFirstHiddenImage) {
    const CutCase& c = GetParam();
    EXPECT_EQ(PKG_FindCutEntry(c.count, c.records.data(), static_cast<uint32_t>(c.records.size()), kFileSize), c.cut);
}

FILE_STRUCT_S Held(uint32_t offset, uint32_t length) {
    FILE_STRUCT_S entry{};
    entry.FileOffset = offset;
    entry.FileLength = length;
    return entry;
}

INSTANTIATE_TEST_SUITE_P(
    Records, CutCountEdges,
    ::testing::Values(CutCase{"image_in_the_first_record", 3, {Held(4096, 100), Held(0, 0), Held(5000, 100)}, 3},
                      CutCase{"image_in_the_only_record", 10, {Held(5000, 100)}, 10},
                      CutCase{"empty_only_record", 10, {Held(0, 0)}, PKG_NO_POSITION},
                      CutCase{"no_record_left_out", 11, {}, PKG_NO_POSITION}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
