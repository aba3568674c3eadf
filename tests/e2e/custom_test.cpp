// A whole update of a package carrying an OEM custom package, on a device with its own
// identity in proc/nvram and language settings in its capability file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "support/devroot.h"
#include "support/packages.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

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
    DevRoot device;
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
    DevRoot device({"--compact", "--nvram-line", "DEVICE_SERIAL_NUMBER:DEV-SERIAL-7", "--nvram-line",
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
    DevRoot device;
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
    DevRoot device;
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
