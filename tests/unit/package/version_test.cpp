#include "package/version.h"

#include <gtest/gtest.h>

#include <string>

#include "common/version_texts.h"
#include "support/capture.h"
#include "support/scratch_root_fixture.h"

namespace {

struct CompareCase {
    const char* name;
    const char* image;
    const char* board;
    int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class VersionCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(VersionCompare, PackageAgainstInstalled) {
    StdoutCapture out;
    EXPECT_EQ(VER_Compare(GetParam().image, GetParam().board), GetParam().expected);
    (void)out.Take();
}

INSTANTIATE_TEST_SUITE_P(
    Package, VersionCompare,
    ::testing::Values(
        CompareCase{"Newer", "B0A17P02", "B0A16P00", 1}, CompareCase{"Equal", "B0A16P00", "B0A16P00", 0},
        CompareCase{"Older", "B0A15P00", "B0A16P00", -1},
        CompareCase{"OtherType", "B0B17", "B0A16P00", -1},
        // Below 41600 only the base type and seven value digits count: the C-code and
        // C-number of the package are not looked at.
        CompareCase{"ShortCompareIgnoresCPart", "B0A15P00C01203", "B0A15P00", 0},
        CompareCase{"FullCompareSeesCPart", "B0A16P00C01203", "B0A16P00", -1},
        CompareCase{"InstalledCMarkShortens", "B0A17P00", "B0A16P00C01203", 1},
        CompareCase{"CAfterLKeepsFullCompare", "B0A17P00", "B0A16L01C01203", -1},
        CompareCase{"PackageEndsInT", "B0A10T", "B0A16P00", 1}, CompareCase{"InstalledEndsInT", "V1.0", "xT", 1},
        CompareCase{"PackageInvalid", "V1.0", "B0A16P00", 0}, CompareCase{"InstalledInvalid", "B0A17P00", "Unknown", 0},
        CompareCase{"PackageEmpty", "", "B0A16P00", 0}, CompareCase{"Absent", nullptr, "B0A16P00", -1}),
    [](const ::testing::TestParamInfo<CompareCase>& test) { return std::string(test.param.name); });

TEST(VersionParse, GrammarFillsTypeValueAndCMark) {
    struct Case {
        const char* text;
        int valid;
        const char* type;
        const char* value;
        int cMark;
    };
    const Case cases[] = {
        {"B0A17P02", 1, "0A000", "417020000", 0},   {"B0A16P00C01203", 1, "0A012", "416000003", 1},
        {"B0A16L01C01203", 1, "0A012", "416000103", 0}, {"D1B02C12345xyz", 1, "1B123", "002000045", 1},
        {"R0A16P01L02", 1, "0A000", "416010200", 0}, {"B0A", 1, "0A000", "4", 0},
        {"B0A16X", 0, nullptr, nullptr, 0},          {"B0A16P01P", 0, nullptr, nullptr, 0},
        {"B0A16L01P02", 0, nullptr, nullptr, 0},     {"X0A16", 0, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        VER_INFO_S info;
        EXPECT_EQ(VER_Parse(c.text, &info), c.valid) << c.text;
        if (c.valid == 1) {
            EXPECT_STREQ(info.acVerType, c.type) << c.text;
            EXPECT_STREQ(info.acVerValue, c.value) << c.text;
            EXPECT_EQ(info.iCPart, c.cMark) << c.text;
        }
    }
}

TEST(VersionCompareLog, InvalidPackageIsNamed) {
    StdoutCapture out;
    EXPECT_EQ(VER_Compare("V1.0", "B0A16P00"), 0);
    EXPECT_EQ(out.Take(), "Invalid img version V1.0\n");
}

TEST(BoardCompatible, ListLimits) {
    std::string sixtyFive;
    for (int i = 0; i < 64; ++i) {
        sixtyFive += "OTHER" + std::to_string(i) + "$";
    }
    struct Case {
        const char* what;
        std::string list;
        std::string board;
        int expected;
    };
    const Case cases[] = {
        {"listed", "A$NVR-N8-NAND$B", "NVR-N8-NAND", 0},
        {"not listed", "A$B", "NVR-N8-NAND", -1},
        {"64th entry", sixtyFive.substr(0, sixtyFive.rfind("OTHER63")) + "NVR", "NVR", 0},
        {"65th entry never examined", sixtyFive + "NVR", "NVR", -1},
        {"25-character board matches its first 19", "ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRSTUVWXY", 0},
        {"long entry matched on 19 characters", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRS", 0},
        {"the 19th character counts", "ABCDEFGHIJKLMNOPQRZ", "ABCDEFGHIJKLMNOPQRS", -1},
        {"the 19th character counts in longer texts", "ABCDEFGHIJKLMNOPQRZTUV", "ABCDEFGHIJKLMNOPQRSTUV", -1},
        {"prefix is not enough", "NVR-N8", "NVR-N8-NAND", -1},
        {"empty entries name no board", "$$A$", "", -1},
        {"empty list", "", "NVR", -1},
    };
    for (const Case& c : cases) {
        std::string list = c.list;
        StdoutCapture out;
        EXPECT_EQ(UPDATE_CheckBoardCompatible(list.data(), c.board.c_str()), c.expected) << c.what;
        const std::string console = out.Take();
        EXPECT_EQ(console, c.expected == 0 ? "" : "Board type is not compatible.\n") << c.what;
    }
}

class UpdateValid : public ScratchRootTest {
protected:
    void SetUp() override {
        ScratchRootTest::SetUp();
        Put("/proc/board_type", "NVR-N8-NAND\n");
    }
};

TEST_F(UpdateValid, DecidesFromBoardAndVersions) {
    struct Case {
        const char* what;
        uint16_t force;
        bool versionFile;
        std::string head;
        std::string compat;
        int expected;
        uint32_t crc;
    };
    const Case cases[] = {
        {"newer", 0, true, "5.20.02$n$B0A17P02$-1", "NVR-N8-NAND", 0, 0xFFFFFFFFu},
        {"equal", 0, true, "5.20.02$n$B0A16P00$123", "NVR-N8-NAND", -2, 123u},
        {"other board", 0, true, "5.20.02$n$B0A17P02$1", "NVR-X", -3, 1u},
        {"forced older", 1, true, "5.20.02$n$B0A10P00$7", "NVR-N8-NAND", 0, 7u},
        {"forced, other board", 1, true, "5.20.02$n$B0A17P00$7", "NVR-X", -3, 7u},
        {"forced, no version file", 1, false, "5.20.02$n$B0A17P02$1", "NVR-N8-NAND", -2, 0u},
        {"two fields", 0, true, "5.20.02$n", "NVR-N8-NAND", -2, 0u},
        {"two fields, forced", 1, true, "5.20.02$n", "NVR-N8-NAND", 0, 0u},
    };
    for (const Case& c : cases) {
        std::remove((dir_ + "/program/.version").c_str());
        if (c.versionFile) {
            Put("/program/.version", "PUB:B0A16P00\nINN:5.20.01\n");
        }
        char head[257] = {};
        std::snprintf(head, sizeof head, "%s", c.head.c_str());
        std::string compat = c.compat;
        uint32_t crc = 0;
        StdoutCapture out;
        EXPECT_EQ(UPDATE_CheckUpdateValid(c.force, head, compat.data(), &crc), c.expected) << c.what;
        (void)out.Take();
        EXPECT_EQ(crc, c.crc) << c.what;
        if (c.versionFile) {
            EXPECT_STREQ(head, "5.20.02") << c.what;  // split in place: the head reads as its first field
            EXPECT_STREQ(COM_LocalInnerVersion(), "5.20.01") << c.what;
        }
    }
    COM_SetVersions("a", "b");
    EXPECT_STREQ(COM_ImagePubVersion(), "b");
}

TEST_F(UpdateValid, KeepsThePackagesPublicVersion) {
    Put("/program/.version", "PUB:B0A16P00\nINN:5.20.01\n");
    char head[257] = "5.20.02$n$B0A22P15$-1";
    char compat[] = "NVR-N8-NAND";
    uint32_t crc = 0;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckUpdateValid(0, head, compat, &crc), 0);
    EXPECT_EQ(out.Take(),
              "Image version B0A22P15 (Type 0A000, Value 422150000, C 0), Board version B0A16P00 (Type 0A000, "
              "Value 416000000, C 0)\n");
    EXPECT_STREQ(COM_ImagePubVersion(), "B0A22P15");
}

}  // namespace
