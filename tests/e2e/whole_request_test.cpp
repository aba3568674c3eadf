// Nothing is erased, resealed or rebooted unless the whole request can succeed: absent,
// damaged and oversized images, package paths the flash tools cannot take, check-only
// requests, the reseal, the watch during a relaunch and the progress of several passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "support/packages.h"
#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

// The partition still holds what it held before the run.
::testing::AssertionResult Holds(const SimulatedDevice& device, const std::string& node, const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> flash = ReadBytes(device / ("dev/" + node));
    if (flash.size() < bytes.size() || !std::equal(bytes.begin(), bytes.end(), flash.begin())) {
        return ::testing::AssertionFailure() << node << " does not hold what it should";
    }
    return ::testing::AssertionSuccess();
}

// Fills a partition with recognisable bytes, so that an erase or a write shows.
std::vector<uint8_t> Prefill(const SimulatedDevice& device, const std::string& node, uint32_t seed) {
    const std::vector<uint8_t> bytes = PatternBytes(ReadBytes(device / ("dev/" + node)).size(), seed);
    WriteBytes(device / ("dev/" + node), bytes);
    return bytes;
}

// Changes the offset and length that the table stores for one position (the table lies
// below offset 4096, outside the checksum, so the package still passes its checksum).
void PatchEntry(const std::string& package, uint32_t position, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> bytes = ReadBytes(package);
    uint8_t* entry = bytes.data() + PKG_TABLE_OFFSET + size_t{position} * PKG_ENTRY_LEN;
    COM_PutLe32(entry + 128, length);
    COM_PutLe32(entry + 132, offset);
    WriteBytes(package, bytes);
}

constexpr uint32_t kProgramPosition = 4;  // profile 8

TEST(AbsentImage, AllWithoutActivexLeavesItsPartitionAlone) {
    SimulatedDevice device;
    TestImages images = MakeTestImages();
    images.activex.clear();
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, images);
    const std::vector<uint8_t> activex = Prefill(device, "mtd6", 9);
    RunResult r = device.Update({"-local", dir, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("the package carries no image for " + (device / "dev/mtd6") + ": it keeps what it holds\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("update all success!\n"), std::string::npos);
    EXPECT_TRUE(Holds(device, "mtd6", activex));
    EXPECT_EQ(device.Events().find("/dev/mtd6"), std::string::npos) << device.Events();
    EXPECT_TRUE(Holds(device, "mtd5", images.program));
}

// A damaged program entry, and the three ways a request meets it: the update (which hands
// the pass to the package's program), a check, and a relaunch for words this program
// does not know.
struct DamageCase {
    const char* name;
    uint32_t offset;  // 0: keep the entry's own offset
    uint32_t length;  // 0: keep the entry's own length
    std::vector<std::string> words;  // after "-local DIR"
    int reboots;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedPackage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPackage, IsRefusedBeforeAnythingIsErased) {
    const DamageCase& c = GetParam();
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    const std::string package = WriteTestPackage(dir, MakeTestImages());
    {
        std::vector<uint8_t> bytes = ReadBytes(package);
        const FILE_STRUCT_S entry =
            PKG_DecodeEntry(bytes.data() + PKG_TABLE_OFFSET + size_t{kProgramPosition} * PKG_ENTRY_LEN);
        PatchEntry(package, kProgramPosition, c.offset != 0 ? c.offset : entry.FileOffset,
                   c.length != 0 ? c.length : entry.FileLength);
    }
    const std::vector<uint8_t> program = Prefill(device, "mtd5", 7);
    std::vector<std::string> words = {"-local", dir};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = device.Update(words, kFast);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("is damaged: entry 4 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Launch update cmd ("), std::string::npos) << r.out;
    EXPECT_EQ(device.Events().find("nandwrite"), std::string::npos) << device.Events();
    EXPECT_EQ(device.Events().find("flash_eraseall"), std::string::npos) << device.Events();
    EXPECT_TRUE(Holds(device, "mtd5", program));
    EXPECT_EQ(device.Reboots(), c.reboots);
}

constexpr uint32_t kPastTheEnd = 0x7FFFFFFF;

INSTANTIATE_TEST_SUITE_P(
    Entries, DamagedPackage,
    ::testing::Values(DamageCase{"outside_the_file_update", 0, kPastTheEnd, {"all", "-wait"}, 3},
                      DamageCase{"outside_the_file_check", 0, kPastTheEnd, {"all", "-check"}, 0},
                      DamageCase{"outside_the_file_relaunch", 0, kPastTheEnd, {"all", "-zz"}, 0},
                      DamageCase{"below_the_checksum_update", 100, 0, {"program", "-wait"}, 3},
                      DamageCase{"below_the_checksum_check", 100, 0, {"program", "-check"}, 0},
                      DamageCase{"below_the_checksum_relaunch", 100, 0, {"program", "-zz"}, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// The flash tools split their lines at blanks and refuse words of 64 characters or more:
// such a package is copied to /tmp/Program.bin first.
class PackagePath : public ::testing::TestWithParam<const char*> {};

TEST_P(PackagePath, TheToolsCannotTakeIsCopiedFirst) {
    SimulatedDevice device;
    const TestImages images = MakeTestImages();
    const std::string dir = device / GetParam();
    TestPackage withoutTool;
    withoutTool.withUpdateTool = false;  // this program writes the images itself
    WriteTestPackage(dir, images, withoutTool);
    RunResult r = device.Update({"-local", dir, "program", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The path is outside text: a tab in it is shown escaped.
    std::string shown = dir;
    for (size_t at = shown.find('\t'); at != std::string::npos; at = shown.find('\t', at)) {
        shown.replace(at, 1, "\\t");
    }
    EXPECT_NE(r.out.find("update relocate " + shown + "/Program.bin -> " + (device / "tmp/Program.bin") + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(Holds(device, "mtd5", images.program));
    EXPECT_TRUE(fs::exists(dir + "/Program.bin"));
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
}

INSTANTIATE_TEST_SUITE_P(Paths, PackagePath,
                         ::testing::Values("mnt/fw 2024", "mnt/fw\t2024",
                                           "mnt/usb/firmware/NVR-N8-NAND/2026-11-02/release-b"),
                         [](const auto& test) { return std::string(test.index == 0   ? "blank"
                                                                   : test.index == 1 ? "tab"
                                                                                     : "long_word"); });

TEST(Oversized, NandImageLargerThanTheGoodBlocksIsRefusedBeforeTheErase) {
    SimulatedDevice device({"--compact", "--bad-block", "mtd5:3"});
    TestImages images = MakeTestImages();
    images.program = PatternBytes(0x400000 - 1000, 5);  // fits the partition, not its good blocks
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, images);
    const std::vector<uint8_t> before = ReadBytes(device / "dev/mtd5");
    for (const char* mode : {"-check", "-wait"}) {
        RunResult r = device.Update({"-local", dir, "program", mode}, kFast);
        EXPECT_EQ(r.status, 255) << mode << r.out << r.err;
        EXPECT_NE(r.out.find("image of 4193304 bytes does not fit " + (device / "dev/mtd5") +
                             " (4063232 bytes in good blocks): nothing erased or written\n"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_EQ(device.Events().find("flash_eraseall"), std::string::npos) << device.Events();
    EXPECT_EQ(ReadBytes(device / "dev/mtd5"), before);
}

// A check-only request changes nothing: no flash, no environment, no stopped application.
TEST(CheckOnly, StaysCheckOnlyInTheRelaunchedProgram) {
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages());
    // The relaunched program (this one) does not know "-zz" either and ends there.
    RunResult r = device.Update({"-local", dir, "all", "-check", "-zz"}, kFast);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.out.find(" all -check -zz  -loop)"), std::string::npos) << r.out;
    EXPECT_EQ(device.Events().find("nandwrite"), std::string::npos) << device.Events();
    EXPECT_EQ(device.Events().find("flash_eraseall"), std::string::npos) << device.Events();
    EXPECT_EQ(device.Reboots(), 0);
}

TEST(CheckOnly, DoesNotStopTheApplication) {
    SimulatedDevice device;
    TempDir served("ck");
    WriteTestPackage(served.path(), MakeTestImages());
    FtpServer server("127.0.0.52", served.path(), "admin", "kemra");
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device.Update({"-ftp", "127.0.0.52", "all", "-check"}, kFast);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(device.Events().find("killall daemon core"), std::string::npos) << device.Events();
}

// On the device family whose boot loaders changed the environment size.
class Reseal : public ::testing::TestWithParam<const char*> {};

TEST_P(Reseal, OnlyForAGoodPackageAndNeverForACheck) {
    SimulatedDevice device({"--compact", "--inner", "ZRQTW724M118K06.0001", "--uboot-rev", "U-57"});
    const std::string dir = device / "tmp/pkg";
    TestPackage package;
    package.pub = "B1A22P15";  // brings the boot loader with the 128 KiB environment
    package.wrongCrc = std::string(GetParam()) != "check_of_a_good_package";
    WriteTestPackage(dir, MakeTestImages(), package);
    const std::vector<uint8_t> env = ReadBytes(device / "dev/mtd2");
    const std::vector<uint8_t> backup = ReadBytes(device / "dev/mtd7");
    std::vector<std::string> words = {"-local", dir, "u-boot", "-wait"};
    if (std::string(GetParam()) != "update_of_a_corrupt_package") {
        words.push_back("-check");
    }
    RunResult r = device.Update(words, kFast);
    EXPECT_EQ(r.status, package.wrongCrc ? 252 : 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("success to update envcrc bakenvcrc."), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(device / "dev/mtd2"), env);
    EXPECT_EQ(ReadBytes(device / "dev/mtd7"), backup);
    EXPECT_EQ(device.Events().find("nandwrite"), std::string::npos) << device.Events();
}

INSTANTIATE_TEST_SUITE_P(Requests, Reseal,
                         ::testing::Values("update_of_a_corrupt_package", "check_of_a_corrupt_package",
                                           "check_of_a_good_package"),
                         [](const auto& test) { return std::string(test.param); });

// Each write of the relaunched program takes 400 s of device time: the pass takes longer
// than the watch's 600 s, while the relaunched program shows progress after every write.
TEST(RelaunchWatch, CountsTheRelaunchedProgramsProgress) {
    SimulatedDevice device({"--compact", "--tool-delay", "nandwrite:400"});
    const TestImages images = MakeTestImages();
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, images);
    RunResult r = device.Update({"-local", dir, "all", "-wait"}, {"UPDATE_SIM_SPEEDUP=100"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Holds(device, "mtd4", images.kernel));
    EXPECT_TRUE(Holds(device, "mtd5", images.program));
    EXPECT_TRUE(Holds(device, "mtd6", images.activex));
}

// 100 and the update record come only once the whole request has succeeded.
TEST(Progress, TwoPassesReachOneHundredOnceAtTheEnd) {
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages());
    RunResult r = device.Update({"-local", dir, "uImage", "program", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(device.Progress(), (std::vector<int>{20, 60, 65, 70, 80, 85, 90, 95, 99,  // uImage.bin
                                                   20, 60, 65, 70, 80, 85, 90, 95, 99,  // Program.bin
                                                   99, 100}));
}

TEST(Progress, AFailingSecondPassNeverShowsOneHundredNorARecord) {
    SimulatedDevice device;
    const std::string dir = device / "tmp/pkg";
    WriteTestPackage(dir, MakeTestImages());
    // The second pass, the boot loader, is declined: standard input is closed.
    RunResult r = device.Update({"-local", dir, "all", "u-boot", "-wait"}, kFast);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(device.Progress(), (std::vector<int>{20, 60, 65, 70, 80, 85, 90, 95, 99, 20, 101, 101}));
    EXPECT_EQ(ReadFileText(device / "tmp/update_rate.log"), "101");
    EXPECT_FALSE(fs::exists(device / "var/runtime/log/update_record.log"));
}

}  // namespace
