// The language settings of the capability file, as handed to loadtools in /tmp/cfginfo.txt on
// a simulated device.
#include <mxml.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "custom/custom.h"
#include "custom/language.h"
#include "support/device_fixture.h"

namespace {

std::string Devcap(const std::string& inside) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n" + inside + "</DevCap>\n";
}

struct LanguageCase {
    const char* name;
    std::string devcap;  // "" : no capability file
    int result;
    std::vector<std::string> log;  // "module: message"
    std::string handed;            // bytes of cfginfo.txt given to loadtools; "" none
    bool loadtoolsFails = false;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

const char kFile[] = "ROOT/tmp/cfginfo.txt";

const LanguageCase kCases[] = {
    {"DefaultFiveOfIdsZeroOneFive",
     Devcap("<ACustomCfg SupportLanguage=\"35,0,0,0\"/>\n<CurLanguage>5</CurLanguage>\n"),
     0,
     {"update: Get xml language default:5, support:35,0,0,0.", "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo"},
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:FR\r\nSUPPORT_LANGUAGE:23,0,0,0\r\n$$\r\n"},
    {"DefaultNotInSupportSet",
     Devcap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>2</CurLanguage>"),
     -1,
     {"update_comm: Default language(2) is not in support language(3/0/0/0)."},
     ""},
    {"NeitherElement",
     Devcap("<Language Default=\"English\">English</Language>\n"),
     -1,
     {"update_comm: A custom node is NULL.", "update_comm: Current language node is NULL.",
      "update_comm: Default and support language are inexistence."},
     ""},
    {"SupportWithoutCurLanguageIsDefault255",
     Devcap("<ACustomCfg SupportLanguage=\"35,0,0,0\"/>"),
     -1,
     {"update_comm: Current language node is NULL.",
      "update_comm: Default language(255) is not in support language(35/0/0/0)."},
     ""},
    {"CurLanguage257IsOne",
     Devcap("<OEM><ACustomCfg SupportLanguage=\"3\"/></OEM><Cfg><CurLanguage>257</CurLanguage></Cfg>"),
     0,
     {"update: Get xml language default:1, support:3,0,0,0.", "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo"},
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n"},
    {"EmptyFieldSkipped",
     Devcap("<ACustomCfg SupportLanguage=\"1,,2\"/><CurLanguage>0</CurLanguage>"),
     0,
     {"update: Get xml language default:0, support:1,2,0,0.", "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo"},
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:1,2,0,0\r\n$$\r\n"},
    {"FifthNumberIgnored",
     Devcap("<ACustomCfg SupportLanguage=\"4294967296,0,0,16,255\"/><CurLanguage>31</CurLanguage>"),
     0,
     {"update: Get xml language default:31, support:4294967295,0,0,16.",
      "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo"},
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:VN\r\nSUPPORT_LANGUAGE:ffffffff,0,0,10\r\n$$\r\n"},
    {"Id127SupportedWithoutCode",
     Devcap("<ACustomCfg SupportLanguage=\"0,0,0,2147483648\"/><CurLanguage>127</CurLanguage>"),
     0,
     {"update: Get xml language default:127, support:0,0,0,2147483648.",
      "update: Default language(127) has no code, written without DEFAULT_LANGUAGE.",
      "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo"},
     "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:0,0,0,80000000\r\n$$\r\n"},
    {"Id128NeverSupported",
     Devcap("<ACustomCfg SupportLanguage=\"4294967295,4294967295,4294967295,4294967295\"/>"
            "<CurLanguage>128</CurLanguage>"),
     -1,
     {"update_comm: Default language(128) is not in support language(4294967295/4294967295/4294967295/4294967295)."},
     ""},
    {"NoCapabilityFile", "", -1, {"update_comm: ROOT/var/devcap/devcap.xml inexistence"}, ""},
    {"DocumentDoesNotParse", "<DevCap><ACustomCfg SupportLanguage=\"1\"></DevCap>", -1,
     {"update_comm: XmlNode is NULL."}, ""},
    // The file is read as mxmlLoadFile(NULL, ...) reads it: one node at the top, which a
    // leading declaration turns into the holder of all the rest.
    {"TrailingSiblingAfterTheRoot",
     "<DevCap><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage></DevCap>\n<Other/>\n", -1,
     {"update_comm: XmlNode is NULL."}, ""},
    {"TrailingCommentAfterTheRoot",
     "<DevCap><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage></DevCap><!-- end -->\n", -1,
     {"update_comm: XmlNode is NULL."}, ""},
    {"LeadingComment", "<!-- capabilities --><DevCap><ACustomCfg SupportLanguage=\"3\"/></DevCap>\n", -1,
     {"update_comm: XmlNode is NULL."}, ""},
    {"FirstElementIsNotTheHolder",
     "<Version>2</Version><DevCap><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage></DevCap>", -1,
     {"update_comm: XmlNode is NULL."}, ""},
    // The library loses the element it was reading: the run goes on all the same.
    {"FirstTagCutByAnother", "<ACustomCfg SupportLanguage=\"3\"<CurLanguage>1</CurLanguage>", -1,
     {"update_comm: XmlNode is NULL."}, ""},
    {"RootWithoutItsClosingTag", "<DevCap><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage>\n", 0,
     {"update: Get xml language default:1, support:3,0,0,0.", "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo"},
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n"},
    {"DeclarationHoldsWhatFollowsIt",
     "<?xml version=\"1.0\"?><Version>2</Version><DevCap><ACustomCfg SupportLanguage=\"3\"/></DevCap>"
     "<CurLanguage>0</CurLanguage>",
     0,
     {"update: Get xml language default:0, support:3,0,0,0.", "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo"},
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n"},
    {"TheRootItselfIsNotSearched", "<CurLanguage>1</CurLanguage>", -1,
     {"update_comm: A custom node is NULL.", "update_comm: Current language node is NULL.",
      "update_comm: Default and support language are inexistence."},
     ""},
    // The default converted as the C library's unsigned conversion does, then cut to 8 bits.
    {"MinusOneIsNoDefault", Devcap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>-1</CurLanguage>"), -1,
     {"update_comm: Default language(255) is not in support language(3/0/0/0)."}, ""},
    {"MinusOneAndNoSupport", Devcap("<CurLanguage> -1</CurLanguage>"), -1,
     {"update_comm: A custom node is NULL.", "update_comm: Default and support language are inexistence."}, ""},
    {"MinusTwoHundredFiftyFiveIsOne",
     Devcap("<ACustomCfg SupportLanguage=\"3\"/><CurLanguage>-255</CurLanguage>"), 0,
     {"update: Get xml language default:1, support:3,0,0,0.", "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo"},
     "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n"},
    {"FailingLoadtoolsStillRemovesTheFile",
     Devcap("<ACustomCfg SupportLanguage=\"2\"/><CurLanguage>1</CurLanguage>"),
     0,
     {"update: Get xml language default:1, support:2,0,0,0.", "update: loadtools ROOT/tmp/cfginfo.txt CfgInfo",
      "update: Failed to load ROOT/tmp/cfginfo.txt, 1."},
     "",
     true},
};

#if defined(__SANITIZE_ADDRESS__)
#define LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEAK_CHECKED 1
#endif
#endif
#ifdef LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

// Whether Mini-XML itself, called as mxmlLoadFile(NULL, file, MXML_NO_CALLBACK), gives
// no document for these bytes. It loses a few nodes of some refused files.
bool LibraryGivesNothing(const std::string& bytes) {
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    if (file == nullptr) {
        ADD_FAILURE() << "fmemopen failed";
        return false;
    }
    mxml_node_t* document = nullptr;
    {
#ifdef LEAK_CHECKED
        __lsan::ScopedDisabler libraryLeaksAreKnown;
#endif
        document = mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK);
    }
    std::fclose(file);
    mxmlDelete(document);
    return document == nullptr;
}

class LanguageTest : public DeviceTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, WritesTheSettingsOrRefusesThem) {
    const LanguageCase& row = GetParam();
    std::filesystem::remove(Root("var/devcap/devcap.xml"));
    if (!row.devcap.empty()) {
        WriteFileText(Root("var/devcap/devcap.xml"), row.devcap);
    }
    if (row.loadtoolsFails) {
        WriteFileText(Root("sim/fail/loadtools"), "1\n");
    }
    testing::internal::CaptureStderr();  // Mini-XML's own complaint about a broken document
    EXPECT_EQ(UPDATE_LoadLanguageCfg(), row.result);
    if (!row.devcap.empty()) {
        // The table's verdict on the document is the library's own.
        const bool refused = std::find(row.log.begin(), row.log.end(), "update_comm: XmlNode is NULL.") != row.log.end();
        EXPECT_EQ(LibraryGivesNothing(row.devcap), refused);
    }
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(LogMessages(), row.log);
    EXPECT_EQ(ReadFileText(Root("sim/loadtools/CfgInfo.1")), row.handed);
    EXPECT_FALSE(std::filesystem::exists(Root("tmp/cfginfo.txt")));
    if (row.result == 0) {
        EXPECT_EQ(ShellLines(), (std::vector<std::string>{std::string("loadtools ") + kFile + " CfgInfo",
                                                          std::string("rm -f ") + kFile}));
    } else {
        EXPECT_EQ(ShellLines(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LanguageTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
