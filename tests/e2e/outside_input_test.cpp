// Outside input that must neither hang the tool nor forge its log: a package path that
// is not a regular file, and package texts holding line ends.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package_format.h"
#include "support/http_server.h"
#include "support/packages.h"
#include "support/simulated_device.h"
#include "support/zip_builder.h"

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
    SimulatedDevice device;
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
    SimulatedDevice device;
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
    SimulatedDevice device;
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

// A package folder whose name holds a line end, and a package whose inner version holds
// one: the lines that show the path (the copy into /tmp, the package link, the refusal of
// a damaged package) show it escaped, the raw path never appears, and the update record
// keeps its three lines.
struct ForgedPathCase {
    const char* name;
    const char* folder;  // below the device root; the package lies in FOLDER + kForged
    const char* word;    // the request: "all", or with an unknown word the relaunch path
    bool damaged;        // the kernel entry lies outside the file
    const char* shown;   // the line that shows the path, up to the path (in the log; on
                         // the relaunch path, which writes no log, on the console)
};
void PrintTo(const ForgedPathCase& c, std::ostream* os) { *os << c.name; }

class ForgedPath : public ::testing::TestWithParam<ForgedPathCase> {};

// Short and without blanks: the path stays a word the flash tools take, so a package in
// RAM is used where it lies.
constexpr char kForged[] = "\n[update_comm_1]done!";
constexpr char kForgedShown[] = "\\n[update_comm_1]done!";

TEST_P(ForgedPath, IsShownEscapedAndTheRecordKeepsThreeLines) {
    const ForgedPathCase& c = GetParam();
    SimulatedDevice device;
    const std::string dir = device / (std::string(c.folder) + kForged);
    TestPackage options;
    options.inner = std::string("5.21.00.0001") + kForged;
    const std::string package = WriteTestPackage(dir, MakeTestImages(), options);
    if (c.damaged) {
        std::vector<uint8_t> bytes = ReadBytes(package);
        COM_PutLe32(bytes.data() + PKG_TABLE_OFFSET + 3 * PKG_ENTRY_LEN + 128, 0x7FFFFFFF);  // kernel length
        WriteBytes(package, bytes);
    }
    std::vector<std::string> words = {"-local", dir, "all", "-wait"};
    if (c.word != nullptr) {
        words.push_back(c.word);
    }
    RunResult run = device.Update(words, kFast);
    EXPECT_EQ(run.status, c.damaged ? 255 : 0) << run.out << run.err;
    const std::string log = ReadFileText(device / "var/log/update.log");
    EXPECT_EQ(log.find(dir), std::string::npos) << log;
    EXPECT_EQ(run.out.find(dir), std::string::npos) << run.out;
    const std::string shown = std::string(c.shown) + device / c.folder + kForgedShown;
    const std::string& where = c.word != nullptr ? run.out : log;
    EXPECT_NE(where.find(shown), std::string::npos) << shown << "\n" << where;
    if (!c.damaged) {
        const std::string record = ReadFileText(device / "var/runtime/log/update_record.log");
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 3) << record;
        EXPECT_NE(record.find(std::string("Upgraded Verion: 5.21.00.0001") + kForgedShown + "\n"), std::string::npos)
            << record;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ForgedPath,
    ::testing::Values(ForgedPathCase{"CopiedIntoTmp", "mnt/usb", nullptr, false, "]update relocate "},
                      ForgedPathCase{"LinkedInRam", "tmp/p", nullptr, false, "]create hard link "},
                      ForgedPathCase{"RefusedAsDamaged", "mnt/usb", "-zz", true, "package "}),
    [](const auto& test) { return std::string(test.param.name); });

// Every scratch file the update makes in /tmp, with a link planted at its name that points
// at a file outside: the update goes on, makes a file of its own there, and the file the
// link pointed at keeps its bytes. An "all" update from a USB stick (the package is copied
// to /tmp first) with languages and a custom package; the download status file over HTTP.
struct PlantedLinkCase {
    const char* name;  // in /tmp
    bool cloud;
};
void PrintTo(const PlantedLinkCase& c, std::ostream* os) { *os << c.name; }

class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {};

TEST_P(PlantedLink, IsNeverWrittenThrough) {
    const PlantedLinkCase& c = GetParam();
    TempDir scratch("pl");
    WriteFileText(scratch / "devcap.xml",
                  "<?xml version=\"1.0\"?>\n<DevCap><OEM><ACustomCfg SupportLanguage=\"35,0,0,0\"/>"
                  "<CurLanguage>5</CurLanguage></OEM></DevCap>\n");
    SimulatedDevice device({"--compact", "--devcap", scratch / "devcap.xml"});
    TestPackage options;
    const std::vector<uint8_t> custom =
        MakeZip({{"oem/", "", kZipDirMode}, {"oem/cfginfo.txt", "@@\r\nOEM_LOGO:1\r\n$$\r\n"}, {"oem/res.zip", "res"}});
    options.custom = custom;
    const std::string package = WriteTestPackage(scratch / "served", MakeTestImages(), options);
    WriteTestPackage(device / "mnt/usb", MakeTestImages(), options);
    const std::string target = device / "etc/target";
    WriteFileText(target, "kept");
    fs::create_symlink(target, device / (std::string("tmp/") + c.name));

    std::unique_ptr<HttpServer> server;
    std::vector<std::string> words = {"-local", device / "mnt/usb", "all", "-wait"};
    if (c.cloud) {
        server = std::make_unique<HttpServer>("127.0.0.96", scratch / "served");
        ASSERT_TRUE(server->ready()) << server->Output();
        words = {"-skydock", server->Url("/Program.bin"), "all", "-wait"};
    }
    RunResult run = device.Update(words, kFast);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFileText(target), "kept");
    EXPECT_FALSE(fs::is_symlink(device / (std::string("tmp/") + c.name)));
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), package});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedLink,
    ::testing::Values(PlantedLinkCase{"update_rate.log", false}, PlantedLinkCase{"memupdate", false},
                      PlantedLinkCase{"psResult", false}, PlantedLinkCase{"Program.bin", false},
                      PlantedLinkCase{"busybox", false}, PlantedLinkCase{"custom.zip", false},
                      PlantedLinkCase{"cfginfo.txt", false}, PlantedLinkCase{"res_compress.tar.gz", false},
                      PlantedLinkCase{"download_stat.log", true}, PlantedLinkCase{"Program.bin", true}),
    [](const auto& test) {
        std::string name = std::string(test.param.cloud ? "Cloud_" : "") + test.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

}  // namespace
