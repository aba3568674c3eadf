// Re-sealing both environment copies on the simulated flash.
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootenv/env_store.h"
#include "common/version_texts.h"
#include "platform/sys_log.h"
#include "support/bootenv_reader.h"
#include "support/capture.h"
#include "support/mtd_only_root.h"

namespace {

// 128 KiB and 512 KiB. The small environment fills one 0x20000 erase block of the simulated flash,
// the large one four.
constexpr uint32_t kSmall = 0x20000;
constexpr uint32_t kLarge = 0x80000;

struct SizeCase {
    const char* version;
    uint32_t size;
};

class EnvSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EnvSizeTest, FollowsThePackagePublicVersion) {
    EXPECT_EQ(ENV_SizeFor(GetParam().version), GetParam().size) << GetParam().version;
}

// The size changes between V5.22.14 and V5.22.15. Versions without a third number are covered too:
// V5.30 is already small, V5.22 still large, and an empty version falls back to large.
INSTANTIATE_TEST_SUITE_P(Versions, EnvSizeTest,
                         ::testing::Values(SizeCase{"V5.22.15", kSmall}, SizeCase{"V5.23.00", kSmall},
                                           SizeCase{"V5.30", kSmall}, SizeCase{"V5.22.14", kLarge},
                                           SizeCase{"V5.21.99", kLarge}, SizeCase{"V5.22", kLarge},
                                           SizeCase{"V5.2", kLarge}, SizeCase{"", kLarge}));

class EnvStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (unsigned node : {2U, 7U}) {
            root_.AddNode({node, "nand", kLarge, 0x20000, 2048});
        }
        // Copies written for the 512 KiB environment, with data in their last part too,
        // and different from each other.
        primary_ = BOOTENV_Make(kLarge, {"bootdelay=1", "baudrate=115200", "bootcmd=nand read;bootm"});
        backup_ = BOOTENV_Make(kLarge, {"bootdelay=3", "baudrate=115200"});
        for (std::vector<uint8_t>* copy : {&primary_, &backup_}) {
            const std::vector<uint8_t> tail = PatternBytes(kLarge - 200000, static_cast<uint32_t>(copy == &primary_));
            std::copy(tail.begin(), tail.end(), copy->begin() + 200000);
            BOOTENV_Seal(copy, kLarge);
        }
        WriteBytes(root_.Node(2), primary_);
        WriteBytes(root_.Node(7), backup_);
        ASSERT_TRUE(SYS_LogOpen(root_ / "update.log"));
    }
    void TearDown() override {
        SYS_LogClose();
        COM_SetVersions("", "");
    }
    int Reseal(const char* pubVersion) {
        COM_SetVersions("ZRQTW724M118K06", pubVersion);
        StdoutCapture out;
        int result = UPDATE_UpdateEnvCrc();
        console_ = out.Take();
        return result;
    }
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        std::istringstream in(ReadFileText(root_ / "update.log"));
        for (std::string line; std::getline(in, line);) {
            messages.push_back(line.substr(line.find(']') + 1));
        }
        return messages;
    }

    MtdOnlyRoot root_;
    ScopedPlatformRoot sysroot_{root_.path()};
    std::vector<uint8_t> primary_, backup_;
    std::string console_;
};

// Going from 512 to 128 KiB may change just the four CRC bytes at the front of each copy. The
// checks split a copy into the CRC, the small environment's data and the rest, and compare the
// last two with the bytes from before.
TEST_F(EnvStoreTest, ResealsBothCopiesForTheSmallEnvironment) {
    ASSERT_EQ(Reseal("V5.22.15"), 0) << ReadFileText(root_ / "update.log");
    EXPECT_EQ(LogMessages(), std::vector<std::string>{});
    uint32_t crcs[2] = {};
    int i = 0;
    for (auto [node, before] : {std::pair{2U, &primary_}, std::pair{7U, &backup_}}) {
        const std::vector<uint8_t> after = root_.ReadNode(node);
        const BootEnvCopy small = BOOTENV_Read(after, kSmall);
        EXPECT_TRUE(small.valid) << "mtd" << node;
        EXPECT_EQ(small.variables, BOOTENV_Read(*before, kLarge).variables);
        // Computed here with zlib as a second opinion: the CRC covers the 131068 bytes that follow
        // its own four.
        EXPECT_EQ(small.storedCrc, static_cast<uint32_t>(crc32(0L, after.data() + 4, kSmall - 4)));
        EXPECT_EQ(Slice(after, 4, kSmall - 4), Slice(*before, 4, kSmall - 4)) << "the data are kept";
        EXPECT_EQ(Slice(after, kSmall, kLarge - kSmall), Slice(*before, kSmall, kLarge - kSmall))
            << "nothing beyond the small environment is rewritten";
        // Both sizes keep their CRC in the same first four bytes, so sealing for one ends the
        // validity for the other.
        EXPECT_FALSE(BOOTENV_Read(after, kLarge).valid);
        crcs[i++] = small.storedCrc;
    }
    EXPECT_NE(crcs[0], crcs[1]) << "each copy's CRC is over its own data";
    // One erase for each copy, and of the first block alone.
    EXPECT_EQ(CountOf(root_.MtdLog(), "MEMERASE 0x00000000+0x20000 -> ok"), 2);
}

// A reseal cut short by a power loss leaves one copy without a valid CRC; the next reseal
// takes that copy's data from the sound one instead of sealing the damage.
TEST_F(EnvStoreTest, ACopyWithoutValidCrcTakesTheDataOfTheSoundOne) {
    // Both directions are tried, with the two copies written afresh so that the first round's
    // result cannot help the second.
    for (unsigned damaged : {2U, 7U}) {
        SCOPED_TRACE("damaged mtd" + std::to_string(damaged));
        WriteBytes(root_.Node(2), primary_);
        WriteBytes(root_.Node(7), backup_);
        std::vector<uint8_t> half = damaged == 2 ? primary_ : backup_;
        // Blanks the first 64 KiB, CRC included, as an erase followed by half a write would leave
        // it.
        std::fill(half.begin(), half.begin() + kSmall / 2, 0xFF);
        WriteBytes(root_.Node(damaged), half);
        // Read at the large size, because that is how the fixture sealed the copy.
        const std::vector<std::string> sound = BOOTENV_Read(damaged == 2 ? backup_ : primary_, kLarge).variables;
        ASSERT_EQ(Reseal("V5.22.15"), 0);
        for (unsigned node : {2U, 7U}) {
            const BootEnvCopy copy = BOOTENV_Read(root_.ReadNode(node), kSmall);
            EXPECT_TRUE(copy.valid) << "mtd" << node;
            EXPECT_EQ(copy.variables, sound) << "mtd" << node;
        }
        // The ']' ties the text to the start of the message. Without it, "Env has no valid CRC"
        // would also be found inside the line about BakEnv.
        EXPECT_EQ(CountOf(ReadFileText(root_ / "update.log"), damaged == 2 ? "]Env has no valid CRC, taken from the backup environment\n"
                                                                 : "]BakEnv has no valid CRC, taken from the environment\n"),
                  1);
        // A new log for the next round, so that the count of 1 covers that round alone.
        std::filesystem::remove(root_ / "update.log");
        SYS_LogClose();
        ASSERT_TRUE(SYS_LogOpen(root_ / "update.log"));
    }
}

// Neither copy sound (both damaged, as after a flip of one byte in each): nothing is sealed
// or erased, the boot loader keeps using its built-in environment.
TEST_F(EnvStoreTest, NeitherCopySoundSealsNothing) {
    for (std::vector<uint8_t>* copy : {&primary_, &backup_}) {
        (*copy)[100] ^= 0x01;
    }
    WriteBytes(root_.Node(2), primary_);
    WriteBytes(root_.Node(7), backup_);
    EXPECT_EQ(Reseal("V5.22.15"), -1);
    EXPECT_EQ(console_,
              "neither Env nor BakEnv has a valid CRC: nothing resealed, the boot loader uses its built-in "
              "environment\n");
    EXPECT_EQ(root_.ReadNode(2), primary_);
    EXPECT_EQ(root_.ReadNode(7), backup_);
    EXPECT_EQ(CountOf(root_.MtdLog(), "MEMERASE"), 0);
}

// The reseal in two halves around the boot loader's write: after the first, one copy is as
// the boot loader in flash reads it (a damaged copy is always the one rewritten first).
TEST_F(EnvStoreTest, TheFirstHalfLeavesACopyForTheBootLoaderInFlash) {
    struct Case {
        const char* name;
        bool damagePrimary;
        unsigned rewrittenFirst;
    };
    for (const Case& c : {Case{"both sound", false, 7}, Case{"primary damaged", true, 2}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> primary = primary_;
        if (c.damagePrimary) {
            primary[100] ^= 0x01;
        }
        WriteBytes(root_.Node(2), primary);
        WriteBytes(root_.Node(7), backup_);
        COM_SetVersions("ZRQTW724M118K06", "V5.22.15");
        StdoutCapture out;
        ASSERT_EQ(ENV_BeginReseal(), 0);
        const unsigned kept = c.rewrittenFirst == 2 ? 7 : 2;
        EXPECT_TRUE(ENV_ResealPending());
        EXPECT_EQ(std::string(ENV_PendingCopy()), "/dev/mtd" + std::to_string(kept));
        EXPECT_TRUE(BOOTENV_Read(root_.ReadNode(c.rewrittenFirst), kSmall).valid);
        EXPECT_EQ(root_.ReadNode(kept), kept == 2 ? primary : backup_) << "untouched until the boot loader is written";
        ASSERT_EQ(ENV_FinishReseal(), 0);
        EXPECT_FALSE(ENV_ResealPending());
        for (unsigned node : {2U, 7U}) {
            EXPECT_TRUE(BOOTENV_Read(root_.ReadNode(node), kSmall).valid) << "mtd" << node;
        }
        EXPECT_EQ(ENV_FinishReseal(), 0) << "nothing left to do";
        (void)out.Take();
    }
}

// The opposite direction, from a primary sealed for 128 KiB. Its own variable must survive, which
// shows that a CRC valid at the small size is enough for the data to be kept. Were that copy taken
// for damaged, mtd2 would end up with the backup's bootdelay=3.
TEST_F(EnvStoreTest, ResealsTheSmallEnvironmentForTheLargeOne) {
    primary_ = BOOTENV_Make(kLarge, {"bootdelay=1"});
    BOOTENV_Seal(&primary_, kSmall);
    WriteBytes(root_.Node(2), primary_);
    ASSERT_EQ(Reseal("V5.21.99"), 0);
    EXPECT_TRUE(BOOTENV_Read(root_.ReadNode(2), kLarge).valid);
    EXPECT_TRUE(BOOTENV_Read(root_.ReadNode(7), kLarge).valid);
    EXPECT_EQ(BOOTENV_Read(root_.ReadNode(2), kLarge).variables, std::vector<std::string>{"bootdelay=1"});
}

// The state of a copy once the reseal has given up. Erased, Resealed and Damaged each imply one
// erase that succeeded; Unchanged implies none.
enum class After { Unchanged, Erased, Resealed, Damaged };

// One fault on one node, with the result, the exact text and the state of both copies that must
// follow. The fault text also chooses how the node is prepared: "", "fifo", "small" and a leading
// "nor " have branches of their own, and other texts go to SetFaults as they stand.
struct FailureCase {
    const char* name;
    unsigned node;  // where the fault is
    const char* fault;  // "" with node: the node is missing; "small": the node is one 64 KiB block
    int result;
    std::string message;
    After primary, backup;
};

class EnvStoreFailureTest : public EnvStoreTest, public ::testing::WithParamInterface<FailureCase> {};

// Prepares the fault, runs one reseal to the small size and then compares the text, the flash and
// the number of erases. The state of the flash matters as much as the result, since it shows at
// which step the work stopped.
TEST_P(EnvStoreFailureTest, ReportsTheStepAndLeavesFlashAsTheStepsLeftIt) {
    const FailureCase& row = GetParam();
    if (std::string(row.fault).empty()) {
        std::filesystem::remove(root_.Node(row.node));
    } else if (std::string(row.fault) == "fifo") {
        std::filesystem::remove(root_.Node(row.node));
        ASSERT_EQ(mkfifo(root_.Node(row.node).c_str(), 0600), 0);
    } else if (std::string(row.fault).rfind("nor ", 0) == 0) {
        // Replaces the node with a NOR one and writes the copy to it again. The first four
        // characters just select this branch: "nor stuck 16 2" hands "stuck 16 2" to SetFaults.
        root_.AddNode({row.node, "nor", kLarge, 0x20000, 1});
        WriteBytes(root_.Node(row.node), row.node == 2 ? primary_ : backup_);
        root_.SetFaults(row.node, row.fault + 4);
    } else if (std::string(row.fault) == "small") {
        root_.AddNode({row.node, "nand", 0x10000, 0x10000, 2048});
        (row.node == 2 ? primary_ : backup_) = Slice(row.node == 2 ? primary_ : backup_, 0, 0x10000);
        WriteBytes(root_.Node(row.node), row.node == 2 ? primary_ : backup_);
    } else {
        root_.SetFaults(row.node, row.fault);
    }
    EXPECT_EQ(Reseal("V5.22.15"), row.result);
    // Takes the stamp off each line, not just the first, because one case logs two messages.
    const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[update_nvram \d+\])");
    EXPECT_EQ(std::regex_replace(ReadFileText(root_ / "update.log"), prefix, ""), row.message);
    EXPECT_EQ(console_, row.message);
    for (auto [node, before, expected] :
         {std::tuple{2U, &primary_, row.primary}, std::tuple{7U, &backup_, row.backup}}) {
        // With the node removed or turned into a FIFO there is no flash content to read back; the
        // other copy is still checked.
        if ((std::string(row.fault).empty() || std::string(row.fault) == "fifo") && node == row.node) {
            continue;  // the missing device, or no device at all
        }
        const std::vector<uint8_t> after = root_.ReadNode(node);
        switch (expected) {
        case After::Unchanged:
            EXPECT_EQ(after, *before) << "mtd" << node;
            break;
        case After::Erased:
            // Erased flash reads as 0xFF, and the erase covers the small environment's single
            // block.
            EXPECT_EQ(Slice(after, 0, kSmall), std::vector<uint8_t>(kSmall, 0xFF)) << "mtd" << node;
            break;
        case After::Resealed:
            EXPECT_TRUE(BOOTENV_Read(after, kSmall).valid) << "mtd" << node;
            break;
        case After::Damaged:
            EXPECT_FALSE(BOOTENV_Read(after, kSmall).valid) << "mtd" << node;
            break;
        }
    }
    // Each comparison adds 0 or 1. BackupWrite, for example, expects Resealed and Erased, which
    // makes 2 erases, while PrimaryErase expects 0.
    const int erased = (row.primary != After::Unchanged) + (row.backup != After::Unchanged);
    EXPECT_EQ(CountOf(root_.MtdLog(), "MEMERASE 0x00000000+0x20000 -> ok"), erased);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EnvStoreFailureTest,
    ::testing::Values(
        FailureCase{"PrimaryMissing", 2, "", -1, "Failed to open /dev/mtd2\n", After::Unchanged, After::Unchanged},
        FailureCase{"BackupMissing", 7, "", -1, "Failed to open /dev/mtd7\n", After::Unchanged, After::Unchanged},
        // A FIFO in place of a copy's node is no flash: refused at once, never waited on.
        FailureCase{"BackupIsAFifo", 7, "fifo", -1, "Failed to open /dev/mtd7\n", After::Unchanged, After::Unchanged},
        FailureCase{"PrimaryRead", 2, "read-fail 0\n", -1, "Env Failed to read flash\n", After::Unchanged,
                    After::Unchanged},
        FailureCase{"BackupRead", 7, "read-fail 0\n", -1, "BakEnv Failed to read flash\n", After::Unchanged,
                    After::Unchanged},
        FailureCase{"Seek", 7, "seek EINVAL\n", -1, "Failed to opt file postion\n", After::Unchanged, After::Unchanged},
        FailureCase{"ShortPrimaryCannotBeErased", 2, "small", -1,
                    "Env has no valid CRC, taken from the backup environment\n"
                    "Env Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n",
                    After::Unchanged, After::Unchanged},
        // The backup copy is rewritten and read back before the primary is erased: the primary
        // is what the boot loader in flash reads until the new one is written.
        FailureCase{"BackupErase", 7, "erase-fail 0\n", -1,
                    "BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n", After::Unchanged,
                    After::Unchanged},
        FailureCase{"PrimaryErase", 2, "erase-fail 0\n", -1,
                    "Env Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n", After::Unchanged,
                    After::Resealed},
        FailureCase{"BackupWrite", 7, "write-fail 0\n", -1, "Failed to wirte bakenv", After::Unchanged, After::Erased},
        FailureCase{"PrimaryWrite", 2, "write-fail 0\n", -1, "Failed to wirte bakenv", After::Erased,
                    After::Resealed},
        FailureCase{"PrimaryReadsBackWrong", 2, "nor stuck 16 2\n", -1, "Failed to wirte bakenv", After::Damaged,
                    After::Resealed}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
