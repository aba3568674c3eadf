#include "package/location.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <cstdio>
#include <string>

#include "platform/sys_path.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/package_fixture.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"

namespace {

struct BinDirCase {
    const char* name;
    std::string path;
    size_t size;
    int result;
    std::string dir;
    std::string console;
};

// gtest finds this overload by argument-dependent lookup and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const BinDirCase& c, std::ostream* os) { *os << c.name; }

class GetBinDir : public ::testing::TestWithParam<BinDirCase> {};

TEST_P(GetBinDir, TakesTheFolderThatHoldsThePackage) {
    const BinDirCase& c = GetParam();
    char dir[600] = "untouched";
    StdoutCapture out;
    EXPECT_EQ(UPDATE_GetBinDir(c.path.c_str(), dir, c.size), c.result);
    EXPECT_EQ(out.Take(), c.console);
    EXPECT_EQ(std::string(dir), c.result == 0 ? c.dir : "untouched");
}

// 510 letters and a slash make 511 characters, which with the terminating NUL exactly fill a
// 512-byte buffer; the second string is one character too long.
const std::string k511 = std::string(510, 'd') + "/";
const std::string k512 = std::string(511, 'd') + "/";

INSTANTIATE_TEST_SUITE_P(
    Package, GetBinDir,
    ::testing::Values(
        BinDirCase{"WithSlash", "/var/Program.bin", 512, 0, "/var/", ""},
        BinDirCase{"BareName", "Program.bin", 512, 0, ".", ""},
        BinDirCase{"LaterSuffix", "/data/Program.bin.old", 512, 0, "/data/", ""},
        BinDirCase{"NoPackageName", "/var/fw.bin", 512, -1, "", "update invalid bin file /var/fw.bin (no Program.bin).\n"},
        // The folder that holds the package, not the text in front of the first "Program.bin":
        // a folder whose name holds it is no cut (the relaunch would read another package).
        BinDirCase{"FolderNamedAfterThePackage", "/tmp/ram/Program.bin.d/Program.bin", 512, 0, "/tmp/ram/Program.bin.d/",
                   ""},
        BinDirCase{"FolderTwiceNamed", "/a/Program.bin/b/Program.bin/Program.bin", 512, 0,
                   "/a/Program.bin/b/Program.bin/", ""},
        BinDirCase{"OnlyAFolderNamedSo", "/x/Program.bin.d/fw.bin", 512, -1, "",
                   "update invalid bin file /x/Program.bin.d/fw.bin (no Program.bin).\n"},
        BinDirCase{"Fits511", k511 + "Program.bin", 512, 0, k511, ""},
        BinDirCase{"TooLong512", k512 + "Program.bin", 512, -1, "",
                   "update invalid bin file " + k512 + "Program.bin (unexpected size 512, max 511).\n"},
        BinDirCase{"TinyBuffer", "/var/Program.bin", 1, -1, "", ""}),
    [](const ::testing::TestParamInfo<BinDirCase>& test) { return std::string(test.param.name); });

class NeedRelocate : public PackageDir {};

TEST_F(NeedRelocate, OnlyPackagesOffRamNeedACopy) {
    {
        ScopedPlatformRoot sysroot(dir_);
        // The device's own download place is never examined, whatever it lies on.
        EXPECT_EQ(UPDATE_NeedRelocate(SYS_Path("/tmp/Program.bin").c_str()), 0);
    }

    StdoutCapture out;
    EXPECT_EQ(UPDATE_NeedRelocate(Path("none/Program.bin").c_str()), 1);
    EXPECT_EQ(out.Take(),
              "update check fs of file " + Path("none/Program.bin") + " error No such file or directory.\n");

    // The build tree lies on a disk (on a RAM-only machine there is nothing to compare).
    TempDir onDisk("rl", ".");
    const std::string package = onDisk / "Program.bin";
    WriteFileText(package, "x");
    struct statfs here {};
    ASSERT_EQ(statfs(package.c_str(), &here), 0);
    const unsigned long type = static_cast<unsigned long>(here.f_type) & 0xFFFFFFFFUL;
    char expected[256];
    std::snprintf(expected, sizeof expected, "update file %s in fs 0x%lx (neither 0x1021994 nor 0x858458f6).\n",
                  package.c_str(), type);
    out.Start();
    const int result = UPDATE_NeedRelocate(package.c_str());
    const std::string console = out.Take();
    if (type == 0x01021994UL || type == 0x858458F6UL) {
        GTEST_SKIP() << "the build tree lies on a RAM file system";
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(console, expected);
}

struct NameCase {
    const char* name;
    uint16_t kind;
    const char* path;  // nullptr: no path given
    const char* remote;
    const char* local;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PackageNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PackageNameTest, NamesTheRemoteAndLocalPackage) {
    const NameCase& c = GetParam();
    UPDATE_PARA_S request{};
    request.usTransType = c.kind;
    if (c.path != nullptr) {
        // Without a path, the flag and the text both stay zero from the initialisation above.
        request.usPathFlag = 1;
        std::snprintf(request.szPath, sizeof request.szPath, "%s", c.path);
    }
    char remote[PKG_NAME_LEN] = {};
    char local[PKG_NAME_LEN] = {};
    UPDATE_GetPackageName(&request, remote, local);
    EXPECT_STREQ(remote, c.remote);
    EXPECT_STREQ(local, c.local);
}

// In the TFTP and FTP rows the path goes before the remote name only, and the local copy lands in
// /tmp. A local package is used where it lies, so both names are equal; the cloud row without a
// path gives the /tmp name for both.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageNameTest,
    ::testing::Values(NameCase{"Tftp", TRANS_TYPE_TFTP, nullptr, "Program.bin", "/tmp/Program.bin"},
                      NameCase{"FtpWithPath", TRANS_TYPE_FTP, "fw/v2", "fw/v2/Program.bin", "/tmp/Program.bin"},
                      NameCase{"SecondTftpWithPath", TRANS_TYPE_TFTP2, "d", "d/Program.bin", "/tmp/Program.bin"},
                      NameCase{"LocalInPlace", TRANS_TYPE_LOCAL, "/mnt/usb", "/mnt/usb/Program.bin",
                               "/mnt/usb/Program.bin"},
                      NameCase{"CloudWithoutPath", TRANS_TYPE_CLOUD, nullptr, "/tmp/Program.bin",
                               "/tmp/Program.bin"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
