#include "package/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/sys_path.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/package_fixture.h"
#include "support/platform_root.h"

namespace {

class PackageUnpack : public PackageDir {
protected:
    void SetUp() override {
        PackageDir::SetUp();
        const std::vector<uint8_t> bytes = Bytes(400000, 9);
        package_.assign(bytes.begin(), bytes.end());
        WriteFileText(Path("Program.bin"), package_);
    }
    std::string package_;
};

TEST_F(PackageUnpack, CopiesTheSubImage) {
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t length;
        size_t expectedLength;
    };
    const Case cases[] = {
        {"empty entry", 5000, 0, 0},
        {"two rounds, more data behind", 4096, 300000, 300000},
        {"runs past the end of the package", 390000, 50000, 10000},
    };
    for (const Case& c : cases) {
        const std::string target = Path("out.bin");
        ASSERT_EQ(UPDATE_UnpackFile(Path("Program.bin").c_str(), c.offset, c.length, target.c_str()), 0) << c.what;
        EXPECT_EQ(ReadFileText(target), package_.substr(c.offset, c.expectedLength)) << c.what;
    }
}

TEST_F(PackageUnpack, UnwritableDestinationFails) {
    const std::string target = Path("missing/dir/out.bin");
    StdoutCapture out;
    EXPECT_EQ(UPDATE_UnpackFile(Path("Program.bin").c_str(), 0, 10, target.c_str()), -1);
    EXPECT_EQ(out.Take(), "open pszUnpackFileName file:" + target + ". fail\n");
}

TEST_F(PackageUnpack, UpdateToolGoesToTheDevicesBusybox) {
    WriteFileText(Path("tmp/.keep"), "");
    FILE_STRUCT_S entry{};
    entry.FileOffset = 100;
    entry.FileLength = 2000;
    {
        ScopedPlatformRoot sysroot(dir_);
        EXPECT_EQ(UPDATE_UnpackUpdate(entry, Path("Program.bin").c_str()), 0);
    }
    EXPECT_EQ(ReadFileText(Path("tmp/busybox")), package_.substr(100, 2000));
    struct stat status {};
    ASSERT_EQ(stat(Path("tmp/busybox").c_str(), &status), 0);
    EXPECT_NE(status.st_mode & S_IXUSR, 0u);  // runnable
}

}  // namespace
