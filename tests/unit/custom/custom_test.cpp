// The OEM custom package: unpacked into /tmp after its check, each file handed to the
// device program that stores it.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "custom/custom.h"
#include "device_fixture.h"
#include "support/scoped_mount.h"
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
