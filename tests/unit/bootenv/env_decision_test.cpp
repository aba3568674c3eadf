// Which boards re-seal their environment before a boot loader update.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bootenv/env_decision.h"
#include "common/version_texts.h"
#include "platform/sys_log.h"
#include "support/capture.h"
#include "support/mtd_only_root.h"

namespace {

// One board as the decision sees it: versions, board type and loader revision go in, the answer
// and the printed line come out.
struct DecisionCase {
    const char* name;
    const char* inner;
    const char* board;     // nullptr: no proc/board_type
    const char* pub;
    const char* revision;  // nullptr: no proc/uboot_rev
    int answer;
    const char* report;  // "" for none
};

class EnvDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(EnvDecisionTest, Decides) {
    const DecisionCase& row = GetParam();
    MtdOnlyRoot root;
    ScopedPlatformRoot sysroot(root.path());
    if (row.board != nullptr) {
        WriteFileText(root / "proc/board_type", std::string(row.board) + "\n");
    }
    if (row.revision != nullptr) {
        WriteFileText(root / "proc/uboot_rev", std::string(row.revision) + "\n");
    }
    COM_SetVersions(row.inner, row.pub);
    ASSERT_TRUE(SYS_LogOpen(root / "update.log"));
    StdoutCapture out;
    EXPECT_EQ(UPDATE_NeedUpdateEnv(), row.answer);
    EXPECT_EQ(out.Take(), row.report);
    SYS_LogClose();
    const std::string log = ReadFileText(root / "update.log");
    EXPECT_EQ(log.empty() ? log : log.substr(log.find(']') + 1), row.report);
    COM_SetVersions("", "");
}

constexpr char kPlatform[] = "ZRQTW724M118K06.1.2";
constexpr char kImage[] = "Image need to update env\n";
constexpr char kLocal[] = "Local need to update env\n";

// With V5.22.14 or older the image line is expected whatever the loader in these rows, unless the
// board or platform is left out. From V5.22.15 on the loader decides: v157 gives 1, while v158,
// v161 and an unknown revision give 0. The "-DX" row shows that an excluded board must match as a
// whole, not by its beginning.
INSTANTIATE_TEST_SUITE_P(
    Boards, EnvDecisionTest,
    ::testing::Values(
        DecisionCase{"OtherFamily", "ZRQTW724M118K07", "NVR-1", "V5.21.30", "v157", 0, ""},
        DecisionCase{"SecondPlatform", "YPLSW724M102K14", "NVR-1", "V5.21.30", "v161", 1, kImage},
        DecisionCase{"ExcludedBoard32", kPlatform, "HLM-C730-P12@32-D", "V5.21.30", "v157", 0, ""},
        DecisionCase{"ExcludedBoard64", kPlatform, "HLM-C730-P12@64-D", "V5.21.30", "v157", 0, ""},
        DecisionCase{"LongerBoardIsNotExcluded", kPlatform, "HLM-C730-P12@32-DX", "V5.21.30", "v161", 1, kImage},
        DecisionCase{"UnknownBoard", kPlatform, nullptr, "V5.22.14", "v161", 1, kImage},
        DecisionCase{"SmallEnvOldLoader", kPlatform, "NVR-1", "V5.22.15", "v157", 1, kLocal},
        DecisionCase{"SmallEnvLoader58", kPlatform, "NVR-1", "V5.22.15", "v158", 0, ""},
        DecisionCase{"SmallEnvLoader61", kPlatform, "NVR-1", "V5.23.00", "v161", 0, ""},
        DecisionCase{"SmallEnvUnknownLoader", kPlatform, "NVR-1", "V5.22.15", nullptr, 0, ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
