// The manufacturing file of a custom package keeps the device's identity lines.
#include <filesystem>

#include "custom/manuinfo.h"
#include "support/device_fixture.h"

namespace {

const char kNvram[] =
    "BOARD_TYPE:NVR-N8-NAND\n"
    "DEVICE_SERIAL_NUMBER:SN-DEVICE-0001\n"
    "MAC_ADDRESS:00:11:22:33:44:55\n"
    "MAC_ADDRESS_2:00:11:22:33:44:56\n";

struct ManuCase {
    const char* name;
    std::string source;
    std::string adapted;  // what loadtools is handed
    std::string nvram = kNvram;
};

const std::string kLong(600, 'x');

const ManuCase kCases[] = {
    {"OtherMacReplacedEverythingElseByteForByte",
     "[MANUFACTURE]\r\nMAC_ADDRESS:aa:bb:cc:dd:ee:ff\r\nVENDOR:Acme \t\x01\r\n\nLAST",
     "[MANUFACTURE]\r\nMAC_ADDRESS:00:11:22:33:44:55\nVENDOR:Acme \t\x01\r\n\nLAST"},
    {"SecondMacTakesTheFirstMacLine", "MAC_ADDRESS_2:xx\n", "MAC_ADDRESS:00:11:22:33:44:55\n"},
    {"SerialNumbersReplaced", "::DEVICE_SERIAL_NUMBER:SN-PKG\nBOARD_SERIAL_NUMBER:BSN-PKG\n",
     "DEVICE_SERIAL_NUMBER:SN-DEVICE-0001\nBOARD_SERIAL_NUMBER:BSN-PKG\n"},
    {"LineWithoutColonCopied", "HEADER WITHOUT COLON\nMAC_ADDRESS:1\n",
     "HEADER WITHOUT COLON\nMAC_ADDRESS:00:11:22:33:44:55\n"},
    {"KeyMissingInNvramKeepsTheLine", "MAC_ADDRESS:aa\nDEVICE_SERIAL_NUMBER:SN-PKG\n",
     "MAC_ADDRESS:aa\nDEVICE_SERIAL_NUMBER:SN-PKG\n", "OTHER:1\n"},
    {"EmptySourceGivesEmptyFile", "", ""},
    // A 600-byte line is read as a 511-byte piece and the rest, each a line of its own.
    {"LongLineInPieces", kLong.substr(0, 511) + "MAC_ADDRESS:tail\n" + std::string("NUL\0inside\n", 11),
     kLong.substr(0, 511) + "MAC_ADDRESS:00:11:22:33:44:55\n" + std::string("NUL\0inside\n", 11)},
};

class ManuInfoTest : public DeviceTest, public ::testing::WithParamInterface<ManuCase> {};

TEST_P(ManuInfoTest, HandsTheAdaptedFileToLoadtools) {
    const ManuCase& row = GetParam();
    WriteFileText(Root("proc/nvram"), row.nvram);
    WriteFileText(Root("tmp/oem/manuinfo.txt"), row.source);
    // A leftover of an earlier run, longer than the new copy.
    WriteFileText(Root("tmp/oem/manuinfoTmp.txt"), std::string(4096, 'L'));

    EXPECT_EQ(UPDATE_LoadManuInfo(Root("tmp/oem/manuinfo.txt").c_str()), 0);
    EXPECT_EQ(ReadFileText(Root("sim/loadtools/ManuInfo.1")), row.adapted);
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"update: UPDATE_LoadManuInfo file : ROOT/tmp/oem/manuinfo.txt.",
                                                       "update: loadtools ROOT/tmp/oem/manuinfoTmp.txt ManuInfo"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ManuInfoTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

class ManuInfoFile : public DeviceTest {};

TEST_F(ManuInfoFile, NoSourceIsNoFailureAndRunsNothing) {
    EXPECT_EQ(UPDATE_LoadManuInfo(Root("tmp/oem/manuinfo.txt").c_str()), 0);
    EXPECT_EQ(ShellLines(), std::vector<std::string>{});
}

TEST_F(ManuInfoFile, FailuresOfTheCopyAndOfLoadtoolsAreResults) {
    WriteFileText(Root("tmp/oem/manuinfo.txt"), "A:1\n");
    WriteFileText(Root("sim/fail/loadtools"), "always\n");
    EXPECT_EQ(UPDATE_LoadManuInfo(Root("tmp/oem/manuinfo.txt").c_str()), 1);
    // The destination's directory is gone: the copy cannot be created.
    EXPECT_EQ(UPDATE_AdaptManuInfo(Root("tmp/oem/manuinfo.txt").c_str(), Root("tmp/none/copy.txt").c_str()), -1);
    EXPECT_EQ(LogMessages().back(), "update: Write MaunInfoFile: ROOT/tmp/none/copy.txt failed");
}

}  // namespace
