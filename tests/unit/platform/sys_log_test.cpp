// The log line prefix, the log and console helpers, and outside text as the log shows it.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/sys_log.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

TEST(Log, PrefixFormat) {
    // The year field holds 126 and the month field 0, yet the prefix must show 2026-01, with a
    // leading zero on each short number.
    struct tm local {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    EXPECT_EQ(SYS_LogPrefix(local, "update", 42), "2026-01-05 07:08:09[update 42]");
}

TEST(Log, LinesGoToLogAndConsoleExactly) {
    TempDir dir("lg");
    std::string path = dir / "update.log";
    static constexpr char LOG_MODULE[] = "update_comm";
    StdoutCapture out;
    LOG_ONLY("before the log opens\n");
    ASSERT_TRUE(SYS_LogOpen(path));
    // Keep this line and the two calls below it together: the tags searched for later are this
    // number and the one after it.
    const int line = __LINE__ + 1;
    LOG_BOTH("value %d\n", 7);
    LOG_ONLY("log only\n");
    CON_ONLY("console only\n");
    SYS_LogClose();
    // The console gets the bare text without time or tag, and nothing from LOG_ONLY.
    EXPECT_EQ(out.Take(), "value 7\nconsole only\n");
    std::string log = ReadFileText(path);
    // "YYYY-MM-DD HH:MM:SS[update_comm N]value 7\n"
    ASSERT_GE(log.size(), 20u);
    EXPECT_EQ(log[4], '-');
    EXPECT_EQ(log[10], ' ');
    // The tag and the text are searched for as one piece, which proves that nothing stands between
    // them.
    const auto tagged = [](int at, const char* text) {
        return std::string("[update_comm ").append(std::to_string(at)).append("]").append(text);
    };
    EXPECT_NE(log.find(tagged(line, "value 7\n")), std::string::npos);
    EXPECT_NE(log.find(tagged(line + 1, "log only\n")), std::string::npos);
    EXPECT_EQ(log.find("before the log opens"), std::string::npos);
    EXPECT_EQ(log.find("console only"), std::string::npos);
}

TEST(LogText, ControlCharactersAreShownEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // Newline, carriage return and tab get their letter escapes; other control bytes, 0x7f among
    // them, become \x and two hex digits. The zero byte needs the explicit length to survive
    // construction.
    for (const Case& c : {Case{"B1A21P00", "B1A21P00"}, Case{"a\nb", "a\\nb"}, Case{"a\r\tb", "a\\r\\tb"},
                          Case{"\x1b[2K", "\\x1b[2K"}, Case{std::string("a\0b", 3), "a\\x00b"},
                          Case{"del\x7f", "del\\x7f"}, Case{"caf\xc3\xa9 $x", "caf\xc3\xa9 $x"}}) {
        EXPECT_EQ(SYS_LogText(c.text), c.shown);
    }
}

}  // namespace
