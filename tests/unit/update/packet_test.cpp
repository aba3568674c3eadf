/*
 * Checks how an update request is split into passes and what becomes of the package's link after a
 * pass. The loader gets a runner that writes nothing to flash: it records each pass's name and
 * mask and fails at a chosen index. The table of requests compares those records, in order, with
 * the expected ones. The two later tests let the runner also move or link the package as a
 * self-update would, then look at which names are left on disk. The runner has no parameter for
 * its settings, so they are globals, which each test has to put back for the next.
 */
#include "update/packet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/image_type.h"
#include "common/profile.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// The name is copied, so it can be compared after the loader has returned, whatever became of the
// pass's own pointer.
struct PassSeen {
    std::string name;
    uint32_t mask;
};

std::vector<PassSeen> g_passes;
int g_failAt = -1;  // index of the pass that fails, -1: none
std::string g_linkDir;
bool g_keepPackage = false;  // the other process leaves the package where it lies

// Stands in for the real work of a pass. It records before it decides the result, so a failing
// pass is in g_passes too.
int RecordingRunner(UPDATE_PASS_S* pass, UPDATE_LINK_S* link) {
    g_passes.push_back({pass->pszImageName, pass->uiPassMask});
    if (!g_linkDir.empty()) {
        // A self-update pass: the link is made, the other process removed the package.
        std::snprintf(link->szLinkName, sizeof link->szLinkName, "%s/ln%s", g_linkDir.c_str(), pass->pszImageName);
        std::snprintf(link->szBinName, sizeof link->szBinName, "%s/Program.bin", g_linkDir.c_str());
        // A hard link, so both names are one file and removing Program.bin leaves its content
        // under the link name. The flag is set only once the link exists.
        if (::link(link->szBinName, link->szLinkName) == 0) {
            link->iRenameFlag = 1;
            if (!g_keepPackage) {
                unlink(link->szBinName);
            }
        }
    }
    // The pass just recorded has index size - 1: with g_failAt 0 the first pass gives -7, with -1
    // none matches.
    return static_cast<int>(g_passes.size()) - 1 == g_failAt ? -7 : 0;
}

// The list of passes is exact: one too many, one missing or another order fails the case.
struct PacketCase {
    const char* name;
    uint32_t profileKey;
    uint16_t updateType;
    int failAt;
    int result;
    std::vector<PassSeen> passes;
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class Packet : public testing::TestWithParam<PacketCase> {
protected:
    // Runs after a failed assertion too, so one case's records and failing index do not reach the
    // next.
    void TearDown() override {
        UPDATE_SelectDeviceProfile(nullptr);
        g_passes.clear();
        g_failAt = -1;
        g_linkDir.clear();
    }
};

TEST_P(Packet, RunsThePassesInOrder) {
    const PacketCase& c = GetParam();
    ASSERT_EQ(COM_SelectDeviceProfileKey(c.profileKey, nullptr), 0);
    UPDATE_PARA_S request{};
    request.usUpdateType = c.updateType;
    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = &request;
    g_failAt = c.failAt;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LoadPacketWith(&pass, RecordingRunner), c.result);
    (void)out.Take();
    // An assertion, not an expectation: the loop below would read past the end of a shorter
    // g_passes.
    ASSERT_EQ(g_passes.size(), c.passes.size());
    for (size_t i = 0; i < c.passes.size(); ++i) {
        EXPECT_EQ(g_passes[i].name, c.passes[i].name) << i;
        EXPECT_EQ(g_passes[i].mask, c.passes[i].mask) << i;
    }
}

// The update bit alone starts no pass; beside others it is carried in each pass's mask. The
// profile decides the split: the kernel and program bits together make one All.bin pass on profile
// 1, while all and uboot on profile 8 make two. In first_failure_ends pass 0 fails, so
// SlaveUboot.bin is not reached and -7 is returned.
INSTANTIATE_TEST_SUITE_P(
    Requests, Packet,
    testing::Values(PacketCase{"update_bit_alone", 8, IMAGE_MASK_UPDATE, -1, 0, {}},
                    PacketCase{"all_with_program",
                               8,
                               IMAGE_MASK_ALL | IMAGE_MASK_UPDATE,
                               -1,
                               0,
                               {{"All.bin", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE}}},
                    PacketCase{"relaunched_all", 8, IMAGE_MASK_ALL, -1, 0, {{"All.bin", IMAGE_MASK_ALL}}},
                    PacketCase{"uimage_alone",
                               8,
                               IMAGE_MASK_UIMAGE | IMAGE_MASK_UPDATE,
                               -1,
                               0,
                               {{"uImage.bin", IMAGE_MASK_UIMAGE | IMAGE_MASK_UPDATE}}},
                    PacketCase{"program_then_uboot",
                               8,
                               IMAGE_MASK_PROGRAM | IMAGE_MASK_UBOOT,
                               -1,
                               0,
                               {{"Program.bin", IMAGE_MASK_PROGRAM}, {"Uboot.bin", IMAGE_MASK_UBOOT}}},
                    PacketCase{"all_and_uboot",
                               8,
                               IMAGE_MASK_ALL | IMAGE_MASK_UBOOT | IMAGE_MASK_UPDATE,
                               -1,
                               0,
                               {{"All.bin", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE},
                                {"Uboot.bin", IMAGE_MASK_UBOOT | IMAGE_MASK_UPDATE}}},
                    PacketCase{"small_profile_all",
                               1,
                               IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM | IMAGE_MASK_UPDATE,
                               -1,
                               0,
                               {{"All.bin", IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM | IMAGE_MASK_UPDATE}}},
                    PacketCase{"uboot_before_slave",
                               3,
                               IMAGE_MASK_UBOOT | IMAGE_MASK_SLAVEUBOOT,
                               -1,
                               0,
                               {{"Uboot.bin", IMAGE_MASK_UBOOT}, {"SlaveUboot.bin", IMAGE_MASK_SLAVEUBOOT}}},
                    PacketCase{"first_failure_ends",
                               3,
                               IMAGE_MASK_UBOOT | IMAGE_MASK_SLAVEUBOOT,
                               0,
                               -7,
                               {{"Uboot.bin", IMAGE_MASK_UBOOT}}},
                    PacketCase{"tvconfig_pass",
                               6,
                               IMAGE_MASK_UPDATE | IMAGE_MASK_TVCONFIG,
                               -1,
                               0,
                               {{"TvConfig.bin", IMAGE_MASK_UPDATE | IMAGE_MASK_TVCONFIG}}}),
    [](const testing::TestParamInfo<PacketCase>& test) { return std::string(test.param.name); });

// A failed pass must not cost the device its package: the loader has to restore the name before it
// returns the error.
TEST(Packet, FailedPassStillRenamesItsLinkBack) {
    TempDir device{"dv"};
    g_linkDir = device / "tmp";
    WriteFileText(g_linkDir + "/Program.bin", "package");
    g_failAt = 0;
    UPDATE_SelectDeviceProfile(nullptr);
    UPDATE_PARA_S request{};
    request.usUpdateType = 0x42;
    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = &request;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LoadPacketWith(&pass, RecordingRunner), -7);
    EXPECT_EQ(out.Take(), "update Program.bin failed! ulRet=-7\n");
    // The runner had removed this name, so the content can be here only if the link was renamed
    // back.
    EXPECT_EQ(ReadFileText(g_linkDir + "/Program.bin"), "package");
    EXPECT_FALSE(std::filesystem::exists(g_linkDir + "/lnProgram.bin"));
    // This is a plain TEST, which the TearDown above does not serve, so the globals are reset
    // here.
    g_passes.clear();
    g_failAt = -1;
    g_linkDir.clear();
}

// The relaunched program kept the package (read in place in a RAM folder): both names
// are one file, and the link name goes whether the pass succeeded or failed.
class PacketKeptPackage : public testing::TestWithParam<int> {};

// POSIX rename does nothing when both names are the same file and leaves both in place, so a
// rename alone would not clear the link name here.
TEST_P(PacketKeptPackage, LinkNameIsRemovedWhenBothNamesAreOneFile) {
    TempDir device{"dv"};
    g_linkDir = device / "tmp/pkg";
    std::filesystem::create_directories(g_linkDir);
    WriteFileText(g_linkDir + "/Program.bin", "package");
    // -1 lets the pass succeed, 0 makes the first one fail.
    g_failAt = GetParam();
    g_keepPackage = true;
    UPDATE_SelectDeviceProfile(nullptr);
    UPDATE_PARA_S request{};
    request.usUpdateType = 0x42;
    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = &request;
    (void)CapturedStdout([&] { EXPECT_EQ(UPDATE_LoadPacketWith(&pass, RecordingRunner), g_failAt == 0 ? -7 : 0); });
    EXPECT_EQ(ReadFileText(g_linkDir + "/Program.bin"), "package");
    EXPECT_FALSE(std::filesystem::exists(g_linkDir + "/lnProgram.bin"));
    // The fixture has no TearDown; g_keepPackage in particular must go back to false, or a later
    // linking test would no longer see the package removed.
    g_passes.clear();
    g_failAt = -1;
    g_keepPackage = false;
    g_linkDir.clear();
}

INSTANTIATE_TEST_SUITE_P(Results, PacketKeptPackage, testing::Values(-1, 0),
                         [](const auto& test) { return test.param == 0 ? "PassFails" : "PassSucceeds"; });

}  // namespace
