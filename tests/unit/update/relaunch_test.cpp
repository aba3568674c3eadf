// The relaunch words and the launch command.
#include "update/relaunch.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_type.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "support/capture.h"
#include "support/platform_root.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

UPDATE_PARA_S Request(uint16_t kind, uint16_t type, uint16_t force, uint16_t reboot) {
    UPDATE_PARA_S request{};
    request.usTransType = kind;
    request.usUpdateType = type;
    request.usForceFlag = force;
    request.usRebootFlag = reboot;
    return request;
}

struct EncodeCase {
    const char* name;
    uint16_t type;
    uint16_t force;
    uint16_t reboot;
    const char* words;
    const char* expected;
    uint16_t check = 0;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeParaTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeParaTest, BuildsTheRelaunchWords) {
    const EncodeCase& c = GetParam();
    UPDATE_PARA_S request = Request(TRANS_TYPE_TFTP, c.type, c.force, c.reboot);
    request.usCheckFlag = c.check;
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(&request, c.words, text);
    EXPECT_STREQ(text, c.expected);
}

// The words come in a fixed order: image word, -f, -w, -check, then the carried words. A reboot
// flag of 0 yields -w, while 1 yields no word. So program with force 1, reboot 0 and "-x " becomes
// "program -f -w -x ". In the quoting row each word is quoted on its own, and the apostrophe
// closes the string, adds an escaped quote and opens it again.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeParaTest,
    ::testing::Values(
        EncodeCase{"WebAndWait", IMAGE_MASK_UPDATE, 0, 0, "-web ", "-w -web "},
        EncodeCase{"ForcedProgramNoReboot", IMAGE_MASK_PROGRAM | IMAGE_MASK_UPDATE, 1, 0, "-x ",
                   "program -f -w -x "},
        EncodeCase{"AllWithReboot", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 0, 1, "", "all "},
        EncodeCase{"SeveralKindsGetNoWord", IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM, 0, 1, "", ""},
        EncodeCase{"TvconfigGetsNoWord", IMAGE_MASK_TVCONFIG, 0, 1, "", ""},
        EncodeCase{"SlaveKernel", IMAGE_MASK_SLAVEKERNEL, 0, 1, "", "slavekernel "},
        // A check-only request stays check-only in the program that takes it over.
        EncodeCase{"CheckOnlyAfterTheWaitWord", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 0, 0, "-zz ",
                   "all -w -check -zz ", 1},
        EncodeCase{"CheckOnlyWithReboot", IMAGE_MASK_ALL | IMAGE_MASK_UPDATE, 1, 1, "-foce ", "all -f -check -foce ",
                   1},
        EncodeCase{"ShellWordsAreQuoted", 0, 0, 1, "a;touch `id` $(id) it's \"q\" ",
                   "'a;touch' '`id`' '$(id)' 'it'\\''s' '\"q\"' "}),
    [](const auto& test) { return std::string(test.param.name); });

// The loop gives 690 characters (10 words of 6 and 90 of 7, spaces included), and the resize sets
// them to the longest text that still leaves room for a terminating NUL in COM_WORDS_LEN bytes.
TEST(EncodePara, WordsThatNoLongerFitAreDroppedWhole) {
    std::string words;
    for (int i = 0; i < 100; ++i) {
        words += "word" + std::to_string(i) + " ";
    }
    words.resize(COM_WORDS_LEN - 1);
    UPDATE_PARA_S request = Request(TRANS_TYPE_TFTP, IMAGE_MASK_PROGRAM, 1, 0);
    char text[UPDATE_TEXT_LEN];
    std::memset(text, 0, sizeof text);
    UPDATE_EncodePara(&request, words.c_str(), text);
    const std::string encoded = text;
    EXPECT_LE(encoded.size(), UPDATE_TEXT_LEN - 1);
    // Each encoded word is followed by a space, so a space at the end shows that the last word was
    // not cut.
    EXPECT_EQ(encoded.back(), ' ');
    // An odd count would mean an open quote, which would swallow the -loop that the launch command
    // puts after this text.
    EXPECT_EQ(std::count(encoded.begin(), encoded.end(), '\'') % 2, 0);
}

// UPDATE_EncodePara gives no word for kernel plus program, but this function, with 0 as its second
// argument, falls back to "all ".
TEST(AppendImageWord, OtherMasksGetAllOutsideStrictMode) {
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_AppendImageWord(IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM, 0, text);
    EXPECT_STREQ(text, "all ");
    text[0] = '\0';
    UPDATE_AppendImageWord(IMAGE_MASK_UBOOT, 0, text);
    EXPECT_STREQ(text, "uboot ");
}

// Each flag word brings its own leading space, hence the two spaces after "all". Reboot is spelled
// -r here, whereas UPDATE_EncodePara leaves it out.
TEST(AppendFlagWords, ForceThenRebootOrWait) {
    char text[UPDATE_TEXT_LEN] = "all ";
    UPDATE_AppendFlagWords(1, 1, text);
    EXPECT_STREQ(text, "all  -f -r");
    text[0] = '\0';
    UPDATE_AppendFlagWords(0, 0, text);
    EXPECT_STREQ(text, " -w");
}

// Runs with a device root; the shell is a recorder that keeps the line it was given.
class RelaunchShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ / "tmp");
        std::filesystem::create_directories(root_ / "var/log");
    }
    void TearDown() override { SYS_LogClose(); }
    TempDir root_{"dv"};
    ScopedPlatformRoot sysroot_{root_.path()};
    ScopedShell shell_{root_.path(), 3};
};

// Launches the parameter text of the web-and-wait example: what it printed.
std::string LaunchWebAndWait(int expected) {
    UPDATE_PARA_S request = Request(TRANS_TYPE_TFTP, IMAGE_MASK_UPDATE, 0, 0);
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(&request, "-web ", text);
    StdoutCapture out;
    EXPECT_EQ(UPDATE_LaunchUpdate("/tmp/", text), expected);
    return out.Take();
}

TEST_F(RelaunchShellTest, LaunchCommandOfTheWebAndWaitExample) {
    const std::string console = LaunchWebAndWait(3);
    const std::string busybox = root_ / "tmp/busybox";
    // The root prefixes the busybox path, while the /tmp/ after -local stays as given. The double
    // space is the parameter text's trailing space followed by " -loop".
    const std::string command = "chmod +x " + busybox + "; " + busybox + " update -local /tmp/ -w -web  -loop";
    EXPECT_EQ(shell_.Lines(), std::vector<std::string>{command});
    EXPECT_EQ(console, "Launch update cmd (" + command + ")\nLaunch update cmd (" + command + ") failed\n");
}

// On the recorder itself (no device root) the logged line is the device's own text.
TEST(LaunchUpdate, WebAndWaitExampleReadsAsOnTheDevice) {
    TempDir scratch{"sh"};
    // With a root still set, the busybox path would carry its prefix and the expected text could
    // not match.
    ASSERT_FALSE(SYS_HasRoot());
    ScopedShell shell{scratch.path()};
    const std::string console = LaunchWebAndWait(0);
    const std::string command = "chmod +x /tmp/busybox; /tmp/busybox update -local /tmp/ -w -web  -loop";
    EXPECT_EQ(shell.Lines(), std::vector<std::string>{command});
    EXPECT_EQ(console, "Launch update cmd (" + command + ")\n");
}

TEST_F(RelaunchShellTest, OverlongLaunchCommandIsNeverRun) {
    const std::string directory(500, 'd');
    StdoutCapture out;
    // The fixture's shell reports 3, so -1 together with no recorded line shows that the command
    // was refused before it reached the shell.
    EXPECT_EQ(UPDATE_LaunchUpdate(directory.c_str(), "all -w "), -1);
    EXPECT_NE(out.Take().find(") failed\n"), std::string::npos);
    EXPECT_TRUE(shell_.Lines().empty());
}

}  // namespace
