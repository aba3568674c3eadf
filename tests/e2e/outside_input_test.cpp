// Outside input that must neither hang the tool nor forge its log: a package path that
// is not a regular file, and package texts holding line ends.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/devroot.h"
#include "support/packages.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

enum class Kind { Fifo, Directory, Device };

struct NotRegularCase {
    const char* name;
    Kind kind;
    bool relaunch;  // an unknown word sends the request to the relaunch path (main thread)
};
void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

class NotRegularPackage : public ::testing::TestWithParam<NotRegularCase> {};

TEST_P(NotRegularPackage, IsRefusedAtOnceWithAClearMessage) {
    const NotRegularCase& c = GetParam();
    DevRoot device;
    const std::string dir = device / "tmp/pkg";
    fs::create_directories(dir);
    const std::string package = dir + "/Program.bin";
    switch (c.kind) {
    case Kind::Fifo: ASSERT_EQ(mkfifo(package.c_str(), 0644), 0); break;
    case Kind::Directory: fs::create_directory(package); break;
    case Kind::Device: fs::create_symlink("/dev/null", package); break;
    }
    std::vector<std::string> words = {"timeout", "60", UPDATE_BIN, "-local", dir, "all", "-check"};
    if (c.relaunch) {
        words.push_back("-newword");
    }
    RunResult run = device.Run(words, kFast);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, 124) << "the tool hung";
    EXPECT_NE(run.out.find(package + " is not a regular file\n"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(device / "tmp/busybox"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotRegularPackage,
                         ::testing::Values(NotRegularCase{"FifoOnTheRelaunchPath", Kind::Fifo, true},
                                           NotRegularCase{"FifoInTheJob", Kind::Fifo, false},
                                           NotRegularCase{"DirectoryOnTheRelaunchPath", Kind::Directory, true},
                                           NotRegularCase{"DeviceInTheJob", Kind::Device, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ForgedLogLine, FileNameWithALineEndIsShownEscaped) {
    DevRoot device;
    const std::string dir = device / "tmp/pkg";
    TestPackage options;
    options.kernelName = "uImage\n2026-01-01 00:00:00[update_comm 1]update all success!";
    WriteTestPackage(dir, MakeTestImages(), options);
    RunResult run = device.Update({"-local", dir, "all", "-wait"}, kFast);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string log = ReadFileText(device / "var/log/update.log");
    EXPECT_EQ(log.find("\n2026-01-01 00:00:00[update_comm 1]"), std::string::npos) << log;
    EXPECT_NE(log.find("read FileName:uImage\\n2026-01-01 00:00:00[update_comm 1]update all success!, FileLength:"),
              std::string::npos)
        << log;
    EXPECT_EQ(run.out.find("\n2026-01-01 00:00:00[update_comm 1]"), std::string::npos) << run.out;
}

TEST(ForgedLogLine, VersionsAndBoardTypesWithControlCharactersAreShownEscaped) {
    DevRoot device;
    const std::string dir = device / "tmp/pkg";
    TestPackage options;
    options.pub = "B1A21P00\r\x1b[2K";
    options.boards = {"OTHER\nBOARD", "NVR-N8-NAND"};
    WriteTestPackage(dir, MakeTestImages(), options);
    RunResult run = device.Update({"-local", dir, "all", "-check"}, kFast);
    const std::string log = ReadFileText(device / "var/log/update.log");
    EXPECT_NE(log.find("OTHER\\nBOARD"), std::string::npos) << log;
    EXPECT_NE(log.find("B1A21P00\\r\\x1b[2K"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
}

}  // namespace
