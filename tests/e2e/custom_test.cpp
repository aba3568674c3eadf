// The OEM custom package: on a simulated device, unpacked into /tmp after its check and each
// file handed to the device program that stores it; then a whole update of a package carrying
// one, on a device with its own identity in proc/nvram and language settings in its capability
// file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "custom/custom.h"
#include "support/device_fixture.h"
#include "support/packages.h"
#include "support/scoped_mount.h"
#include "support/simulated_device.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

// Into a fresh folder of its own (its random name shown as XXXXXX), never reading stdin.
const char kUnzip[] = "unzip -o ROOT/tmp/custom.zip -d ROOT/tmp/oem.XXXXXX </dev/null";

class CustomTest : public DeviceTest {
protected:
    void Archive(const std::vector<ZipEntry>& entries) { WriteBytes(Zip(), MakeZip(entries)); }
    std::string Zip() const { return Root("tmp/custom.zip"); }
    int Load() { return UPDATE_LoadCustom(Zip().c_str()); }
    std::vector<std::string> ShellLines() const {
        std::vector<std::string> lines = DeviceTest::ShellLines();
        for (std::string& line : lines) {
            line = std::regex_replace(line, std::regex("ROOT/tmp/oem\\.[A-Za-z0-9]{6}"), "ROOT/tmp/oem.XXXXXX");
        }
        return lines;
    }
    // What the device's /tmp holds besides the archive.
    std::set<std::string> TmpLeft() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Root("tmp"))) {
            if (entry.path().filename() != "custom.zip") {
                names.insert(entry.path().filename().string());
            }
        }
        return names;
    }
};

TEST_F(CustomTest, OnlyConfigurationInformationRunsOneCommandAfterTheUnpacking) {
    Archive({{"oem/", "", kZipDirMode}, {"oem/cfginfo.txt", "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n"}});
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(ShellLines(), (std::vector<std::string>{kUnzip, "loadtools ROOT/tmp/oem/cfginfo.txt CfgInfo"}));
    EXPECT_EQ(ReadFileText(Root("sim/loadtools/CfgInfo.1")), "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n");
}

TEST_F(CustomTest, BrokenArchiveGivesUnzipsStatusAndNothingElseRuns) {
    WriteFileText(Zip(), "this is not a zip archive\n");
    const int unzipAlone = system(("cd " + Root("tmp") + " && unzip custom.zip -d x >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(unzipAlone));
    ASSERT_NE(WEXITSTATUS(unzipAlone), 0);
    EXPECT_EQ(Load(), WEXITSTATUS(unzipAlone));
    EXPECT_EQ(ShellLines(), std::vector<std::string>{kUnzip});
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"update: tar file ROOT/tmp/custom.zip failed."});
}

TEST_F(CustomTest, EveryFileInItsOrderAndAFailingLogoLetsTheResourcesRun) {
    const std::string resources = "PK-resources\x01\x02";
    Archive({{"oem/", "", kZipDirMode},
             {"oem/res.zip", resources},
             {"oem/bootlogo_non.gz", "logo-bytes"},
             {"oem/cfginfo.txt", "cfg\r\n"},
             {"oem/manuinfo.txt", "MAC_ADDRESS:pkg\n"}});
    WriteFileText(Root("sim/fail/flash_tool"), "1\n");
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(ShellLines(),
              (std::vector<std::string>{kUnzip, "rm -rf ROOT/tmp/oem/manuinfoTmp.txt",
                                        "loadtools ROOT/tmp/oem/manuinfoTmp.txt ManuInfo",
                                        "loadtools ROOT/tmp/oem/cfginfo.txt CfgInfo",
                                        "mv ROOT/tmp/oem/bootlogo_non.gz ROOT/tmp/",
                                        "flash_tool w ROOT/tmp/bootlogo_non.gz",
                                        "cd ROOT/tmp/oem;tar zcvf ROOT/tmp/res_compress.tar.gz res.zip;cd -",
                                        "flash_tool w ROOT/tmp/res_compress.tar.gz"}));
    const std::vector<std::string> log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "update: UPDATE_LoadLogoFile bootlogo_non.gz failed."), log.end());
    EXPECT_EQ(ReadFileText(Root("sim/loadtools/ManuInfo.1")), "MAC_ADDRESS:pkg\n");  // proc/nvram holds none
    EXPECT_EQ(ReadFileText(Root("sim/loadtools/CfgInfo.1")), "cfg\r\n");
    EXPECT_FALSE(fs::exists(Root("sim/flash_tool/bootlogo_non.gz.1")));  // the failed call kept nothing
    RunResult packed = RunProgram({"/bin/tar", "-xzOf", Root("sim/flash_tool/res_compress.tar.gz.1"), "res.zip"});
    EXPECT_EQ(packed.out, resources);
    // Handed over, nothing of it stays: not the folder, not the moved logo, not the packed resources.
    EXPECT_EQ(TmpLeft(), std::set<std::string>{});
}

// What an earlier pass left in /tmp is never met: its oem folder (here a link to a folder
// elsewhere, holding a configuration of its own) is replaced, not written through or read.
TEST_F(CustomTest, WhatAnEarlierPassLeftIsNeverMet) {
    const std::string elsewhere = device_->path() + "-elsewhere";
    WriteFileText(elsewhere + "/cfginfo.txt", "stale\r\n");
    fs::create_symlink(elsewhere, Root("tmp/oem"));
    WriteFileText(Root("tmp/__MACOSX/oem/._manuinfo.txt"), "pass 1");
    Archive({{"oem/", "", kZipDirMode}, {"oem/manuinfo.txt", "MAC_ADDRESS:pkg\n"}});
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(ShellLines(), (std::vector<std::string>{kUnzip, "rm -rf ROOT/tmp/oem/manuinfoTmp.txt",
                                                      "loadtools ROOT/tmp/oem/manuinfoTmp.txt ManuInfo"}));
    EXPECT_EQ(ReadFileText(elsewhere + "/cfginfo.txt"), "stale\r\n");
    EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "cfginfo.txt");
    EXPECT_FALSE(fs::exists(elsewhere + "/manuinfo.txt"));
    EXPECT_EQ(TmpLeft(), std::set<std::string>{"__MACOSX"});  // not the update's: left alone
    fs::remove_all(elsewhere);
}

// An archive whose stated sizes do not fit the free space of /tmp is refused before it is
// unpacked; one that fits is unpacked. The device's /tmp is a small RAM file system here.
TEST_F(CustomTest, AnArchiveThatWouldFillTmpIsRefusedBeforeUnpacking) {
    ScopedMount tmp(Root("tmp"), "size=4m");
    if (!tmp.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << tmp.error() << ")";
    }
    TempDir work("cz");
    // Zeros pack into a few KiB: 8 MiB stated for a 4 MiB /tmp, then 256 KiB.
    for (const auto& [size, fits] : {std::pair<int, bool>{8 << 20, false}, {256 << 10, true}}) {
        fs::remove_all(work.path() + "/oem");
        fs::remove(work.path() + "/custom.zip");
        WriteFileText(work.path() + "/oem/cfginfo.txt", "cfg");
        WriteFileText(work.path() + "/oem/manuinfo.txt", std::string(static_cast<size_t>(size), '\0'));
        RunResult made = RunProgram({"/bin/sh", "-c", "cd " + work.path() + " && zip -qr custom.zip oem"});
        ASSERT_EQ(made.status, 0) << made.err;
        fs::copy_file(work.path() + "/custom.zip", Zip(), fs::copy_options::overwrite_existing);
        fs::remove(Root("sim/shell.log"));
        EXPECT_EQ(Load(), fits ? 0 : -1) << size;
        EXPECT_EQ(ShellLines().empty(), !fits) << size;  // unzip never ran for the refused one
        EXPECT_EQ(TmpLeft(), std::set<std::string>{}) << size;
    }
    const std::vector<std::string> log = LogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(std::regex_match(log[0], std::regex("update: custom package ROOT/tmp/custom.zip refused: it needs "
                                                    "[0-9]+ bytes in ROOT/tmp, [0-9]+ are free\\.")))
        << log[0];
}

TEST_F(CustomTest, TheLogoIsMovedSoASecondCallFindsNothing) {
    WriteFileText(Root("tmp/oem/bootlogo_non.gz"), "logo");
    EXPECT_EQ(UPDATE_LoadLogoFile("bootlogo_non.gz"), 0);
    EXPECT_EQ(ReadFileText(Root("sim/flash_tool/bootlogo_non.gz.1")), "logo");
    EXPECT_FALSE(fs::exists(Root("tmp/oem/bootlogo_non.gz")));
    const size_t commands = ShellLines().size();
    EXPECT_EQ(UPDATE_LoadLogoFile("bootlogo_non.gz"), 0);
    EXPECT_EQ(ShellLines().size(), commands);
}

// mv and tar write into what stands at their names: another user's file there is removed
// first (what reaches flash_tool is root's alone), a FIFO refuses the step at once.
TEST_F(CustomTest, WhatOthersLeftAtTheLogoAndArchiveNamesNeverReachesTheFlash) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's file needs root";
    }
    for (const char* name : {"bootlogo_non.gz", "res_compress.tar.gz"}) {
        WriteFileText(Root(std::string("tmp/") + name), "another user's");
        ASSERT_EQ(chmod(Root(std::string("tmp/") + name).c_str(), 0666), 0);
        ASSERT_EQ(chown(Root(std::string("tmp/") + name).c_str(), 65534, 65534), 0);
    }
    WriteFileText(Root("tmp/oem/bootlogo_non.gz"), "logo");
    WriteFileText(Root("tmp/oem/res.zip"), "resources");
    EXPECT_EQ(UPDATE_LoadLogoFile("bootlogo_non.gz"), 0);
    EXPECT_EQ(UPDATE_LoadResFile("res.zip"), 0);
    EXPECT_EQ(ReadFileText(Root("sim/flash_tool/bootlogo_non.gz.1")), "logo");
    for (const char* name : {"bootlogo_non.gz", "res_compress.tar.gz"}) {
        struct stat status {};
        ASSERT_EQ(stat(Root(std::string("tmp/") + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u) << name;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }
    fs::remove(Root("tmp/bootlogo_non.gz"));
    ASSERT_EQ(mkfifo(Root("tmp/bootlogo_non.gz").c_str(), 0666), 0);
    WriteFileText(Root("tmp/oem/bootlogo_non.gz"), "logo");
    EXPECT_EQ(UPDATE_LoadLogoFile("bootlogo_non.gz"), -1);  // at once: nothing waits on the FIFO
    const std::vector<std::string> log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "update: cannot make ROOT/tmp/bootlogo_non.gz: a FIFO stands at the name"),
              log.end());
}

TEST_F(CustomTest, AnArchivePathReachesTheShellAsOneWord) {
    const std::string odd = Root("tmp/my $(touch hacked) 'custom'.zip");
    WriteBytes(odd, MakeZip({{"oem/cfginfo.txt", "cfg"}}));
    EXPECT_EQ(UPDATE_LoadCustom(odd.c_str()), 0);
    EXPECT_EQ(ReadFileText(Root("sim/loadtools/CfgInfo.1")), "cfg");
    EXPECT_FALSE(fs::exists(Root("tmp/hacked")));
    EXPECT_FALSE(fs::exists("hacked"));
}

// Archives that would put a file outside the directory they are unpacked into. "/OUT"
// stands for a directory beside the device root, NAME for its name.
struct EscapeCase {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* reason;
};

const EscapeCase kEscapes[] = {
    {"AbsoluteName", {{"oem/cfginfo.txt", "cfg"}, {"/OUT/outside.txt", "x"}}, "an absolute name: ROOT-outside/outside.txt"},
    {"DotDotComponent", {{"oem/../../../NAME/outside.txt", "x"}}, "a name with a \"..\" component: oem/../"},
    {"BackslashDotDot", {{"oem\\..\\..\\..\\NAME\\outside.txt", "x"}}, "a name with a \"..\" component: "},
    {"LinkThenEntryBelowIt",
     {{"oem/", "", kZipDirMode}, {"oem/link", "/OUT", kZipLinkMode}, {"oem/link/outside.txt", "x"}},
     "a symbolic link: oem/link"},
    // Only oem/ is the package's: an update program in /tmp's own name, a folder beside it.
    {"ProgramBesideTheFolder", {{"oem/cfginfo.txt", "cfg"}, {"busybox", "#!/bin/sh\n", 0100755}},
     "an entry outside oem/: busybox"},
    {"FolderBesideTheFolder", {{"oem/cfginfo.txt", "cfg"}, {"www/index.html", "x"}},
     "an entry outside oem/: www/index.html"},
    {"ArchiverLeftovers", {{"oem/cfginfo.txt", "cfg"}, {"__MACOSX/oem/._cfginfo.txt", "x"}},
     "an entry outside oem/: __MACOSX/oem/._cfginfo.txt"},
    {"NameGivenTwice", {{"oem/cfginfo.txt", "cfg"}, {"oem/cfginfo.txt", "other"}},
     "a name that appears twice: oem/cfginfo.txt"},
    // A name is outside text: a line end in it never starts a line of its own.
    {"NameWithALineEnd", {{"x\nupdate all success!", "x"}}, "an entry outside oem/: x\\nupdate all success!."},
};

class EscapeTest : public CustomTest, public ::testing::WithParamInterface<EscapeCase> {};

std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (path.find("/sim/") == std::string::npos && path.find("/var/log/") == std::string::npos) {
            files.insert(path);
        }
    }
    return files;
}

TEST_P(EscapeTest, IsRefusedBeforeUnpackingAndWritesNothing) {
    const std::string outside = device_->path() + "-outside";
    const std::string name = fs::path(outside).filename().string();
    fs::create_directories(outside);
    std::vector<ZipEntry> entries = GetParam().entries;
    for (ZipEntry& entry : entries) {
        for (std::string* text : {&entry.name, &entry.data}) {
            for (const auto& [token, value] : {std::pair<std::string, std::string>{"/OUT", outside}, {"NAME", name}}) {
                if (size_t at = text->find(token); at != std::string::npos) {
                    text->replace(at, token.size(), value);
                }
            }
        }
    }
    Archive(entries);
    const std::set<std::string> before = Tree(device_->path());
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(Tree(device_->path()), before);
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove_all(outside);
    EXPECT_EQ(ShellLines(), std::vector<std::string>{});  // unzip never ran
    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("update: custom package ROOT/tmp/custom.zip refused: " + std::string(GetParam().reason), 0),
              0u)
        << log[0];
    EXPECT_EQ(log[1], "update: tar file ROOT/tmp/custom.zip failed.");
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeTest, ::testing::ValuesIn(kEscapes),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

const char kManuInfo[] =
    "[MANUINFO]\r\n"
    "DEVICE_SERIAL_NUMBER:PKG-SERIAL\r\n"
    "MAC_ADDRESS:02:00:00:00:00:01\r\n"
    "BOARD_SERIAL_NUMBER:PKG-BOARD\r\n"
    "OEM_NAME:Acme Security\r\n";

// A zip made by Debian's zip from the files of a directory "oem".
std::vector<uint8_t> CustomPackage(const std::string& work, const std::string& logo, const std::string& res) {
    WriteFileText(work + "/oem/manuinfo.txt", kManuInfo);
    WriteFileText(work + "/oem/cfginfo.txt", "@@\r\nE_CONFIG_VER:1.00\r\nOEM_LOGO:1\r\n$$\r\n");
    WriteFileText(work + "/oem/bootlogo_non.gz", logo);
    WriteFileText(work + "/oem/res.zip", res);
    RunResult made = RunProgram({"/bin/sh", "-c", "cd " + work + " && zip -qr custom.zip oem"});
    if (made.status != 0) {
        ADD_FAILURE() << "zip: " << made.err;
    }
    return ReadBytes(work + "/custom.zip");
}

// One archive rule for the package tool and the device: what the device's check refuses
// (a zip64 archive), fwpack verify and create refuse; what it takes (the archives of the
// common archivers), both take.
struct ArchiverCase {
    const char* name;
    std::string make;  // a shell line run in a folder holding oem/cfginfo.txt: makes custom.zip
    bool taken;
};
void PrintTo(const ArchiverCase& c, std::ostream* os) { *os << c.name; }

class CustomArchive : public ::testing::TestWithParam<ArchiverCase> {};

TEST_P(CustomArchive, FwpackJudgesItAsTheDeviceDoes) {
    const ArchiverCase& c = GetParam();
    TempDir scratch{"cp"};
    const std::string work = scratch.path();
    WriteFileText(work + "/oem/cfginfo.txt", "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n");
    const RunResult made = RunProgram({"/bin/sh", "-c", "cd " + work + " && " + c.make});
    ASSERT_EQ(made.status, 0) << made.err;
    SimulatedDevice device;
    TestPackage options;
    options.custom = ReadBytes(work + "/custom.zip");
    const std::string packageDir = device / "tmp/pkg";
    const std::string package = WriteTestPackage(packageDir, MakeTestImages(), options);

    const RunResult verify = RunProgram({FWPACK_BIN, "verify", package});
    EXPECT_EQ(verify.status, c.taken ? 0 : 1) << verify.out << verify.err;
    const RunResult create = RunProgram({FWPACK_BIN, "create", work + "/made.bin", "--inner", "5.21.00.0001", "--pub",
                                         "B1A21P00", "--board", "NVR-N8-NAND", "--custom", work + "/custom.zip"});
    EXPECT_EQ(create.status, c.taken ? 0 : 1) << create.err;
    if (!c.taken) {
        EXPECT_NE(verify.out.find("error: the custom package (entry 10) is refused by the device's archive check (a "
                                  "zip64 archive): the update skips its OEM step\n"),
                  std::string::npos)
            << verify.out;
    }
    const RunResult update = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    ASSERT_EQ(update.status, 0) << update.out << update.err;
    const std::string log = ReadFileText(device / "var/log/update.log");
    EXPECT_EQ(log.find("refused: a zip64 archive") != std::string::npos, !c.taken) << log;
    EXPECT_EQ(fs::exists(device / "sim/loadtools/CfgInfo.1"), c.taken) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, CustomArchive,
    ::testing::Values(ArchiverCase{"InfoZip", "zip -qr custom.zip oem", true},
                      ArchiverCase{"StreamingZip", "zip -q - oem/cfginfo.txt > custom.zip", true},
                      ArchiverCase{"PythonZipfile",
                                   "/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('custom.zip', 'w'); "
                                   "z.write('oem/cfginfo.txt'); z.close()\"",
                                   true},
                      ArchiverCase{"Zip64", "zip -q -fz custom.zip oem/cfginfo.txt", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CustomPackage, OemStepHandsEveryFileOverAndTheDeviceKeepsItsIdentity) {
    TempDir scratch{"cp"};
    const std::string work = scratch.path();
    WriteFileText(work + "/devcap.xml",
                  "<?xml version=\"1.0\"?>\n<DevCap><OEM><ACustomCfg SupportLanguage=\"35,0,0,0\"/>"
                  "<CurLanguage>5</CurLanguage></OEM></DevCap>\n");
    SimulatedDevice device({"--compact", "--nvram-line", "DEVICE_SERIAL_NUMBER:DEV-SERIAL-7", "--nvram-line",
                            "MAC_ADDRESS:00:11:22:33:44:55", "--devcap", work + "/devcap.xml"});
    const std::string logo = std::string("\x1f\x8b logo ", 8) + std::string(3000, 'L');
    const std::string res = "PK\x03\x04 resources " + std::string(2000, 'R');
    TestPackage options;
    options.custom = CustomPackage(work, logo, res);
    const std::string packageDir = device / "tmp/pkg";
    WriteTestPackage(packageDir, MakeTestImages(), options);

    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("update all success!\n"), std::string::npos) << r.out;

    // The language settings first, then the package's own configuration information.
    EXPECT_EQ(ReadFileText(device / "sim/loadtools/CfgInfo.1"),
              "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:FR\r\nSUPPORT_LANGUAGE:23,0,0,0\r\n$$\r\n");
    EXPECT_EQ(ReadFileText(device / "sim/loadtools/CfgInfo.2"), "@@\r\nE_CONFIG_VER:1.00\r\nOEM_LOGO:1\r\n$$\r\n");
    // The device's serial number and MAC address; the board serial it does not hold stays.
    EXPECT_EQ(ReadFileText(device / "sim/loadtools/ManuInfo.1"),
              "[MANUINFO]\r\n"
              "DEVICE_SERIAL_NUMBER:DEV-SERIAL-7\n"
              "MAC_ADDRESS:00:11:22:33:44:55\n"
              "BOARD_SERIAL_NUMBER:PKG-BOARD\r\n"
              "OEM_NAME:Acme Security\r\n");
    EXPECT_EQ(ReadFileText(device / "sim/flash_tool/bootlogo_non.gz.1"), logo);
    RunResult packed = RunProgram({"/bin/tar", "-xzOf", device / "sim/flash_tool/res_compress.tar.gz.1", "res.zip"});
    EXPECT_EQ(packed.out, res);
    EXPECT_FALSE(fs::exists(device / "sim/loadtools/ManuInfo.2"));
    EXPECT_FALSE(fs::exists(device / "tmp/cfginfo.txt"));
    EXPECT_EQ(ReadFileText(device / "proc/nvram"), "DEVICE_SERIAL_NUMBER:DEV-SERIAL-7\nMAC_ADDRESS:00:11:22:33:44:55\n");

    const std::string log = ReadFileText(device / "var/log/update.log");
    EXPECT_EQ(log.find("load custom failed."), std::string::npos) << log;
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), packageDir + "/Program.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    // Handed over, nothing of the custom package stays in /tmp.
    for (const char* left : {"tmp/custom.zip", "tmp/oem", "tmp/bootlogo_non.gz", "tmp/res_compress.tar.gz"}) {
        EXPECT_FALSE(fs::exists(device / left)) << left;
    }
}

// An archive with an entry beside oem/ (an update program named as the one the flash tools
// run from /tmp) is refused whole; the update itself goes on with its own tools.
TEST(CustomPackage, AnEntryOutsideTheOemFolderRefusesTheArchive) {
    TempDir scratch{"cp"};
    const std::string work = scratch.path();
    WriteFileText(work + "/oem/cfginfo.txt", "@@\r\nOEM_LOGO:1\r\n$$\r\n");
    WriteFileText(work + "/busybox", "#!/bin/sh\necho hijacked >> \"$(dirname \"$0\")/hijacked\"\n");
    RunResult made = RunProgram({"/bin/sh", "-c", "cd " + work + " && chmod 755 busybox && zip -qr custom.zip oem busybox"});
    ASSERT_EQ(made.status, 0) << made.err;
    SimulatedDevice device;
    TestPackage options;
    options.custom = ReadBytes(work + "/custom.zip");
    const std::string packageDir = device / "mnt/usb";
    WriteTestPackage(packageDir, MakeTestImages(), options);

    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("custom package " + (device / "tmp/custom.zip") + " refused: an entry outside oem/: busybox.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(ReadFileText(device / "var/log/update.log").find("load custom failed."), std::string::npos);
    EXPECT_FALSE(fs::exists(device / "sim/loadtools/CfgInfo.2"));  // the language settings only
    EXPECT_FALSE(fs::exists(device / "tmp/hijacked"));
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), packageDir + "/Program.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

}  // namespace

namespace {

// An archive whose one entry states 1000 bytes but inflates to `bytes` zeros: its stated size
// passes the room check, so only what the unpacking gives can tell.
std::vector<uint8_t> LyingArchive(const std::string& work, size_t bytes) {
    fs::create_directories(work + "/oem");
    WriteFileText(work + "/oem/cfginfo.txt", "");
    fs::resize_file(work + "/oem/cfginfo.txt", bytes);
    RunResult made = RunProgram({"/bin/sh", "-c", "cd " + work + " && zip -qD custom.zip oem/cfginfo.txt"});
    if (made.status != 0) {
        ADD_FAILURE() << "zip: " << made.err;
    }
    std::vector<uint8_t> zip = ReadBytes(work + "/custom.zip");
    auto patch = [&zip](const char* signature, size_t field) {
        const std::string sig(signature, 4);
        auto at = std::search(zip.begin(), zip.end(), sig.begin(), sig.end());
        if (at == zip.end()) {
            ADD_FAILURE() << "no zip record";
            return;
        }
        uint8_t* size = &*at + field;
        size[0] = 1000 & 0xFF;
        size[1] = 1000 >> 8;
        size[2] = size[3] = 0;
    };
    patch("PK\x03\x04", 22);  // local header: uncompressed size
    patch("PK\x01\x02", 24);  // central directory: uncompressed size
    return zip;
}

struct UnpackRow {
    const char* name;
    size_t inflated;      // 0: 32 MiB more than the small /tmp holds
    bool smallTmp;        // a tmpfs as the device's /tmp, room for the update's own files only
    const char* why;      // what the run says
};

// Room for the copy in RAM, the package's program and the package (each about the size of
// the update program, which a sanitizer build makes three times larger) and 8 MiB besides.
uintmax_t SmallTmpBytes() { return 4 * fs::file_size(UPDATE_BIN) + (8u << 20); }

void PrintTo(const UnpackRow& row, std::ostream* os) { *os << row.name; }

class FailedUnpack : public ::testing::TestWithParam<UnpackRow> {};

// An OEM archive that does not unpack whole fails the update: the images are still written
// (the OEM step never ends the pass), but no success is claimed.
TEST_P(FailedUnpack, FailsTheUpdateAfterTheImages) {
    const UnpackRow& row = GetParam();
    TempDir scratch{"cp"};
    SimulatedDevice device;
    std::unique_ptr<ScopedMount> tmp;
    if (row.smallTmp) {
        tmp = std::make_unique<ScopedMount>(device / "tmp", "size=" + std::to_string(SmallTmpBytes()));
        if (!tmp->mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << tmp->error();
        }
    }
    TestPackage options;
    options.custom = LyingArchive(scratch.path(), row.inflated != 0 ? row.inflated : SmallTmpBytes() + (32u << 20));
    const std::string packageDir = device / "mnt/usb";
    WriteTestPackage(packageDir, MakeTestImages(), options);

    RunResult r = device.Update({"-local", packageDir, "all", "-wait"}, kFast);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(row.why), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("update all success!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("update All.bin failed! ulRet="), std::string::npos) << r.out;
    EXPECT_NE(ReadFileText(device / "var/log/update.log").find("load custom failed."), std::string::npos);
    const std::vector<int> progress = device.Progress();
    EXPECT_EQ(std::find(progress.begin(), progress.end(), 100), progress.end());
    EXPECT_EQ(progress.empty() ? 0 : progress.back(), 101);
    EXPECT_FALSE(fs::exists(device / "var/runtime/log/update_record.log"));
    // Nothing of the archive is handed to the device's programs.
    EXPECT_FALSE(fs::exists(device / "sim/loadtools/CfgInfo.2"));
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), packageDir + "/Program.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, FailedUnpack,
    ::testing::Values(
        // unzip itself fails: /tmp is full long before the entry is out.
        UnpackRow{"InflatesBeyondTmp", 0, true, "unzip: write: No space left on device"},
        // unzip says nothing wrong, but the file it left is not the one the archive states.
        UnpackRow{"InflatesBeyondItsStatedSize", 3u << 20, false,
                  "did not unpack whole: oem/cfginfo.txt holds 3145728 bytes, the archive states 1000"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
