// The placement rule every entry that carries bytes must meet before it reaches flash.
#include <gtest/gtest.h>

#include "package/package_lint.h"

namespace {

// The file size is 64 bits wide while offset and length are 32, so a row can describe an entry
// whose end lies beyond 2^32.
struct PlacementCase {
    const char* name;
    uint32_t offset;
    uint32_t length;
    uint64_t fileSize;
    PKG_PLACEMENT_E expected;
};

// Rows sit on both sides of each limit: 4096 + 1000 = 5096 just fits, one byte more does not. 100
// + 9000 breaks both limits and must report the end, which fixes the order of the checks.
// 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits and seem to fit.
const PlacementCase kPlacementCases[] = {
    {"FromTheChecksumStartToTheEnd", 4096, 1000, 5096, PKG_PLACEMENT_OK},
    {"EndsOneBytePastTheFile", 4096, 1001, 5096, PKG_PLACEMENT_PAST_END},
    {"StartsOneByteBelowTheChecksum", 4095, 10, 5096, PKG_PLACEMENT_BELOW_CRC},
    {"InsideTheHead", 0, 256, 5096, PKG_PLACEMENT_BELOW_CRC},
    {"AbsentEntryAnywhere", 0, 0, 0, PKG_PLACEMENT_OK},
    {"BelowAndPastTheEndReportsTheEnd", 100, 9000, 5096, PKG_PLACEMENT_PAST_END},
    {"SumBeyond32Bits", 0xFFFFFF00u, 0x200, 0xFFFFFFFFull, PKG_PLACEMENT_PAST_END},
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class EntryPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(EntryPlacement, Rule) {
    const PlacementCase& c = GetParam();
    FILE_STRUCT_S entry{};
    entry.FileOffset = c.offset;
    entry.FileLength = c.length;
    EXPECT_EQ(PKG_CheckEntryPlacement(entry, c.fileSize), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryPlacement, ::testing::ValuesIn(kPlacementCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
