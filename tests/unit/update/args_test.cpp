#include "update/args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/image_type.h"
#include "common/profile.h"
#include "support/capture.h"
#include "update/entry.h"

namespace {

struct Parsed {
    int result;
    UPDATE_PARA_S request;
    std::string words;
    std::string overlong;
};

Parsed Parse(std::vector<std::string> words, uint32_t profileKey = 8) {
    EXPECT_EQ(COM_SelectDeviceProfileKey(profileKey, nullptr), 0);
    std::vector<char*> argv;
    static std::string name = "update";
    argv.push_back(name.data());
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    Parsed parsed{};
    char unrecognised[COM_WORDS_LEN] = {};
    parsed.result = UPDATE_ParseArgs(static_cast<int>(words.size() + 1), argv.data(), &parsed.request, unrecognised,
                                     &parsed.overlong);
    parsed.words = unrecognised;
    return parsed;
}

struct ParseCase {
    const char* name;
    std::vector<std::string> words;
    int result;
    uint16_t updateType;
    uint16_t reqType;
    uint16_t transType;
    uint16_t rebootFlag;
    const char* unrecognised;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesRequest) {
    const ParseCase& c = GetParam();
    Parsed p = Parse(c.words);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.request.usUpdateType, c.updateType);
    EXPECT_EQ(p.request.usReqType, c.reqType);
    EXPECT_EQ(p.request.usTransType, c.transType);
    EXPECT_EQ(p.request.usRebootFlag, c.rebootFlag);
    EXPECT_EQ(p.words, c.unrecognised);
}

// Profile 8 supports 0xFF: "all" is 0xa3, plus the update bit.
INSTANTIATE_TEST_SUITE_P(
    Words, ParseTable,
    testing::Values(
        ParseCase{"tftp_all", {"-tftp", "1.2.3.4", "all"}, 0, IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 30, 0, 1, ""},
        ParseCase{
            "ftp_program", {"-ftp", "1.2.3.4", "program"}, 0, IMAGE_MASK_PROGRAM | IMAGE_MASK_UPDATE, 30, 1, 1, ""},
        ParseCase{"local_then_wait", {"-local", "/mnt", "-wait"}, 0, IMAGE_MASK_UPDATE, 30, 3, 0, ""},
        ParseCase{"wait_then_local", {"-wait", "-local", "/mnt"}, 0, IMAGE_MASK_UPDATE, 30, 3, 1, ""},
        ParseCase{"reboot_after_wait", {"-tftp", "1.2.3.4", "-w", "-r"}, 0, IMAGE_MASK_UPDATE, 30, 0, 1, ""},
        ParseCase{"version_alone", {"-v"}, 0, 0, 20, 0, 1, ""},
        ParseCase{"version_then_program", {"-v", "program"}, 0, 0x2, 20, 0, 1, ""},
        ParseCase{"program_then_inner", {"-tftp", "1.2.3.4", "program", "-i"}, 0, 0, 0, 0, 1, ""},
        ParseCase{"help_word", {"-h"}, 0, 0, 30, 0, 1, ""},
        ParseCase{"loop_no_image", {"-local", "/tmp/", "-loop"}, 0, 0, 30, 3, 1, ""},
        ParseCase{"loop_program", {"-local", "/tmp/", "program", "-w", "-loop"}, 0, IMAGE_MASK_PROGRAM, 30, 3, 0, ""},
        ParseCase{"all_image_words",
                  {"-tftp", "1.2.3.4", "uImage", "u-boot.bin", "config.img", "activex.img"},
                  0,
                  0x6d,
                  30,
                  0,
                  1,
                  ""},
        ParseCase{"unsupported_kinds_dropped",
                  {"-tftp", "1.2.3.4", "tvconfig", "slaveuboot", "slavekernel", "slaveprogram"},
                  0,
                  IMAGE_MASK_UPDATE,
                  30,
                  0,
                  1,
                  ""},
        ParseCase{"skydock", {"-skydock", "http://h/p", "all"}, 0, IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 30, 5, 1, ""},
        ParseCase{"web_collected", {"-web", "all"}, -1, IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 30, 0, 1, "-web "},
        ParseCase{"tftp_without_dash",
                  {"tftp", "1.2.3.4", "all"},
                  -1,
                  IMAGE_MASK_ALL | IMAGE_MASK_UPDATE,
                  30,
                  0,
                  1,
                  "tftp 1.2.3.4 "},
        ParseCase{
            "case_matters", {"-tftp", "1.2.3.4", "ALL", "Program"}, -1, IMAGE_MASK_UPDATE, 30, 0, 1, "ALL Program "},
        ParseCase{"tftp_too_few", {"-tftp", "1.2.3.4"}, -1, 0, 30, 0, 1, ""},
        ParseCase{"tftp_too_many", {"-tftp", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, -1, 0, 30, 0, 1, ""},
        ParseCase{"ftp_fourteen",
                  {"-ftp", "1.2.3.4", "-u", "a", "-p", "b", "-path", "d", "-w", "-r", "-f", "-c", "all"},
                  0,
                  IMAGE_MASK_ALL | IMAGE_MASK_UPDATE,
                  30,
                  1,
                  1,
                  ""},
        ParseCase{"fix_wrong_count", {"-fix", "1", "x"}, -1, 0, 30, 0, 1, ""},
        ParseCase{"skydock_too_few", {"-skydock", "url"}, -1, 0, 30, 0, 1, ""},
        ParseCase{"local_too_few", {"-local"}, -1, 0, 30, 0, 1, ""},
        ParseCase{
            "value_word_last", {"-tftp", "1.2.3.4", "all", "-u"}, 0, IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 30, 0, 1, ""}),
    [](const testing::TestParamInfo<ParseCase>& test) { return std::string(test.param.name); });

TEST(ParseArgs, ValueWordsFillFieldsCutToTheirLimits) {
    std::string longUser(40, 'u');
    std::string longPath(600, 'd');
    Parsed p = Parse({"-ftp", "10.0.0.1", "-u", longUser, "-p", "secret", "-path", longPath, "all"});
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.request.szRemote, "10.0.0.1");
    EXPECT_EQ(std::string(p.request.szUser), longUser.substr(0, 31));
    EXPECT_STREQ(p.request.szPassword, "secret");
    EXPECT_EQ(std::string(p.request.szPath), longPath.substr(0, 511));
    EXPECT_EQ(p.request.usPathFlag, 1);
}

// A value longer than its field is never cut into another request: the parser names the
// word, and the entry refuses the request. A folder keeps room for its "/Program.bin".
struct FitCase {
    const char* name;
    const char* option;
    size_t fits;  // the longest value taken
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class WordFit : public testing::TestWithParam<FitCase> {};

TEST_P(WordFit, ALongerValueIsNamedNotCut) {
    const FitCase& c = GetParam();
    for (const size_t length : {c.fits, c.fits + 1, size_t{4096}}) {
        const std::string value(length, 'v');
        Parsed p = Parse({"-ftp", "10.0.0.1", c.option, value, "all"});
        if (length <= c.fits) {
            EXPECT_EQ(p.overlong, "") << length;
        } else {
            EXPECT_EQ(p.overlong, std::string(c.option) + " takes at most " + std::to_string(c.fits) + " characters, " +
                                      std::to_string(length) + " given: nothing fetched or changed");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, WordFit,
                         testing::Values(FitCase{"Server", "-tftp", 31}, FitCase{"User", "-u", 31},
                                         FitCase{"Password", "-password", 31}, FitCase{"Url", "-skydock", 255},
                                         FitCase{"LocalFolder", "-local", 499}, FitCase{"RemoteFolder", "-P", 499}),
                         [](const testing::TestParamInfo<FitCase>& test) { return std::string(test.param.name); });

TEST(ParseArgs, UnknownWordsThatDoNotFitTheirTextAreNamed) {
    std::vector<std::string> words = {"-local", "/tmp", "all"};
    for (int i = 0; i < 30; ++i) {
        words.push_back("-word" + std::string(20, 'x'));
    }
    EXPECT_EQ(Parse(words).overlong,
              "the words this program does not know take more than 511 characters: nothing fetched or changed");
    words.resize(3 + 10);
    EXPECT_EQ(Parse(words).overlong, "");
}

TEST(ParseArgs, DefaultsAndValueWordGivenLast) {
    Parsed p = Parse({"-tftp", "1.2.3.4", "all", "-p"});
    EXPECT_EQ(p.result, 0);
    EXPECT_STREQ(p.request.szUser, "admin");
    EXPECT_STREQ(p.request.szPassword, "kemra");
    Parsed q = Parse({"-tftp"});  // count check fails before the value is looked at
    EXPECT_EQ(q.result, -1);
    EXPECT_STREQ(q.request.szRemote, "");
}

TEST(ParseArgs, FixAndRepairValue) {
    Parsed fix = Parse({"-fix", "1"});
    EXPECT_EQ(fix.result, 0);
    EXPECT_EQ(fix.request.usFixFlag, 1);
    EXPECT_EQ(fix.request.usFixValue, 1);
    Parsed later = Parse({"-tftp", "1.2.3.4", "all", "-fix"});
    EXPECT_EQ(later.result, 0);
    EXPECT_EQ(later.request.usFixFlag, 1);
    EXPECT_EQ(later.request.usFixValue, 0);
}

TEST(ParseArgs, ProfileMasksImageWords) {
    // Profile 3 (NOR, 0x7FF) takes the slave kinds; 8 does not. Neither has bit 0x80 from "all" only on 8.
    Parsed slave = Parse({"-tftp", "1.2.3.4", "slaveuboot", "slavekernel", "slaveprogram", "tvconfig"}, 3);
    EXPECT_EQ(slave.request.usUpdateType,
              IMAGE_MASK_UPDATE | IMAGE_MASK_SLAVEUBOOT | IMAGE_MASK_SLAVEKERNEL | IMAGE_MASK_SLAVEPROGRAM);
    Parsed noOem = Parse({"-tftp", "1.2.3.4", "all"}, 1);  // 0x1F: uImage, program only of "all"
    EXPECT_EQ(noOem.request.usUpdateType, IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM | IMAGE_MASK_UPDATE);
    Parse({}, 8);
}

TEST(ParseArgs, UnrecognisedWordsNeverOverflowTheirText) {
    std::vector<std::string> words = {"-local", "/tmp"};
    for (int i = 0; i < 100; ++i) {
        words.push_back("word-" + std::to_string(i) + std::string(20, 'x'));
    }
    Parsed p = Parse(words);
    EXPECT_EQ(p.result, -1);
    EXPECT_LE(p.words.size(), COM_WORDS_LEN - 1);
    EXPECT_EQ(p.words.rfind("word-0", 0), 0u);
    EXPECT_EQ(p.words.back(), ' ');
}

const char kHelpText[] =
    "Update v2.01\n"
    "update software of device.\n\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -skydock        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n"
    "%s"
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

std::string HelpFor(uint32_t key) {
    EXPECT_EQ(COM_SelectDeviceProfileKey(key, nullptr), 0);
    StdoutCapture out;
    UPDATE_Usage();
    std::string text = out.Take();
    COM_SelectDeviceProfileKey(8, nullptr);
    return text;
}

TEST(Usage, ExactBytes) {
    char expected[4096];
    std::snprintf(expected, sizeof expected, kHelpText, "");
    EXPECT_EQ(HelpFor(8), expected);
}

TEST(Usage, SlaveLinesOnlyWhereTheProfileHasThem) {
    char expected[4096];
    std::snprintf(expected, sizeof expected, kHelpText,
                  "        slaveuboot      update slave uboot of device\n"
                  "        slavekernel     update slave kernel of device\n"
                  "        slaveprogram    update slave program of device\n");
    EXPECT_EQ(HelpFor(3), expected);
}

struct AddressCase {
    const char* text;
    int result;
    const char* message;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class AddressTable : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, Checks) {
    StdoutCapture out;
    EXPECT_EQ(FUNC_CheckIpAddr(GetParam().text), GetParam().result);
    EXPECT_EQ(out.Take(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressTable,
                         testing::Values(AddressCase{"192.168.1.1", 0, ""}, AddressCase{"999.1.1.1", 0, ""},
                                         AddressCase{"192.168.1.300", 0, ""},
                                         AddressCase{"1.2.3", -1, "ip address  error(i)\n"},
                                         AddressCase{"192.168.1", -1, "ip address  error(i)\n"},
                                         AddressCase{"1.2.3.4.5", -1, "ip address  error(i)\n"},
                                         AddressCase{"1.2.3.1234", -1, "ip address  error(i)\n"},
                                         AddressCase{"1..2.3", -1, "ip address  error(j)\n"},
                                         AddressCase{"1234.1.1.1", -1, "ip address  error(j)\n"},
                                         AddressCase{".1.2.3", -1, "ip address  error(j)\n"},
                                         AddressCase{"1.2.3.4a", -1, ""}, AddressCase{"192.168.1.1x", -1, ""},
                                         AddressCase{"", -1, "ip address  error(i)\n"}));

TEST(CheckRemoteAddr, KindsAndMessages) {
    COM_SelectDeviceProfileKey(8, nullptr);
    UPDATE_PARA_S request{};
    request.usTransType = TRANS_TYPE_LOCAL;
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&request), 0);
    request.usTransType = TRANS_TYPE_WEB;
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&request), 0);
    request.usTransType = TRANS_TYPE_CLOUD;
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&request), 0);

    request.usTransType = TRANS_TYPE_TFTP;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&request), -1);
    EXPECT_EQ(out.Take().rfind("Update v2.01\n", 0), 0u);  // help text

    std::snprintf(request.szRemote, sizeof request.szRemote, "192.168.1.1x");
    out.Start();
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&request), -1);
    EXPECT_EQ(out.Take(), "invalid remote address: 192.168.1.1x\n");

    std::snprintf(request.szRemote, sizeof request.szRemote, "192.168.1");
    out.Start();
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&request), -1);
    EXPECT_EQ(out.Take(),
              "ip address  error(i)\ninvalid remote address: 192.168.1\n");
}

struct ReportCase {
    const char* name;
    uint16_t updateType;
    const char* output;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportTable : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportTable, PrintsLines) {
    COM_SelectDeviceProfileKey(8, nullptr);
    UPDATE_PARA_S request{};
    request.usUpdateType = GetParam().updateType;
    StdoutCapture out;
    UPDATE_ReportResult(&request);
    EXPECT_EQ(out.Take(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ReportTable,
    testing::Values(ReportCase{"program", IMAGE_MASK_PROGRAM, "update program success!\n"},
                    ReportCase{"all_kinds", IMAGE_MASK_ALL, "update all success!\n"},
                    ReportCase{"all_with_uboot", IMAGE_MASK_ALL | IMAGE_MASK_UBOOT, "update all success!\n"},
                    ReportCase{"update_bit", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, ""},
                    ReportCase{"tvconfig_only", IMAGE_MASK_TVCONFIG, ""},
                    ReportCase{"several",
                               IMAGE_MASK_UIMAGE | IMAGE_MASK_UBOOT | IMAGE_MASK_CONFIG | IMAGE_MASK_SLAVEUBOOT,
                               "update uImage success!\nupdate uboot success!\nupdate config success!\n"
                               "update slave_uboot success!\n"}),
    [](const testing::TestParamInfo<ReportCase>& test) { return std::string(test.param.name); });

}  // namespace
