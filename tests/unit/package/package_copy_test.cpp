// The copy of a package that is its check, and the figures a later check of the same,
// unchanged file takes instead of reading it again.
#include "package/package_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "package/checked_file.h"
#include "package/crc.h"
#include "package/location.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/signature.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class PackageCopy : public ::testing::Test {
protected:
    TempDir root{"pc"};
    TempDir keys{"pc"};
    TestKey release = WriteTestKey(keys.path(), "release", 1);
    std::string source;
    std::vector<uint8_t> bytes;

    void SetUp() override {
        fs::create_directories(root / "tmp");
        TestPackage options;
        options.withUpdateTool = false;
        options.signKey = release.privatePem;
        source = WriteTestPackage(root / "mnt/usb", MakeTestImages(), options);
        bytes = ReadBytes(source);
        PKG_ForgetCounted();
    }
    void TearDown() override { PKG_ForgetCounted(); }
    uint32_t Crc() const { return FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT); }
    PKG_PUBLIC_KEY_S Public() const {
        PKG_PUBLIC_KEY_S key;
        std::string error;
        EXPECT_TRUE(PKG_ParsePublicKey(ReadFileText(release.publicPem), &key, &error)) << error;
        return key;
    }
    // The package relocated into the device's /tmp: the copy's path.
    std::string Relocate(bool digest) {
        char path[PKG_NAME_LEN] = {};
        std::snprintf(path, sizeof path, "%s", source.c_str());
        ScopedPlatformRoot sysroot(root.path());
        StdoutCapture out;
        EXPECT_EQ(PKG_RelocatePackage(path, sizeof path, digest), 0) << out.Take();
        return path;
    }
};

TEST_F(PackageCopy, OneReadCopiesAndCounts) {
    UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(open((root / "copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    PKG_COUNTED_S counted;
    std::string why;
    ASSERT_EQ(PKG_CopyCounting(in.get(), out.get(), true, &counted, &why), 0) << why;
    EXPECT_TRUE(ReadBytes(root / "copy") == bytes);
    EXPECT_EQ(counted.uiCrc, Crc());
    EXPECT_TRUE(counted.bDigest);
    EXPECT_EQ(counted.ullCovered, bytes.size() - PKG_SIGNATURE_BLOCK_LEN);
    // The digest is the one the signature check counts over the covered bytes.
    PKG_PackageDigest digest(counted.ullCovered);
    digest.Update(0, bytes.data(), bytes.size());
    PKG_DIGEST_T expected{};
    ASSERT_TRUE(digest.Final(&expected));
    EXPECT_TRUE(counted.digest == expected);
}

// The copy is root's alone, and no later check reads it again while it is unchanged: a
// figure noted for it stands for the bytes, as the forged figure below shows.
TEST_F(PackageCopy, TheCopysFiguresStandWhileItIsUnchanged) {
    const std::string copy = Relocate(true);
    EXPECT_EQ(copy, root / "tmp/Program.bin");
    EXPECT_TRUE(ReadBytes(copy) == bytes);
    struct stat status {};
    ASSERT_EQ(stat(copy.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckCrc(Crc(), copy.c_str()), 0);
    UniqueFd fd(open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    const std::vector<PKG_PUBLIC_KEY_S> trusted = {Public()};
    PKG_SIG_RESULT_S checked = PKG_CheckPackageSignature(fd.get(), copy.c_str(), trusted);
    EXPECT_EQ(checked.eStatus, PKG_SIG_GOOD) << checked.strReason;
    EXPECT_EQ(checked.uiCrc, Crc());

    PKG_COUNTED_S forged;
    forged.uiCrc = Crc() + 1;
    forged.bDigest = true;
    forged.ullCovered = bytes.size() - PKG_SIGNATURE_BLOCK_LEN;
    PKG_NoteCounted(fd.get(), copy.c_str(), forged);
    EXPECT_NE(UPDATE_CheckCrc(Crc(), copy.c_str()), 0) << "the file was read again";
    EXPECT_EQ(PKG_CheckPackageSignature(fd.get(), copy.c_str(), trusted).eStatus, PKG_SIG_DAMAGED);
    // Once the file changed (here only its time), its bytes are read again.
    ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), nullptr, 0), 0);
    EXPECT_EQ(UPDATE_CheckCrc(Crc(), copy.c_str()), 0);
    EXPECT_EQ(PKG_CheckPackageSignature(fd.get(), copy.c_str(), trusted).eStatus, PKG_SIG_GOOD);
}

// Figures are kept only for a file no one else can change.
TEST_F(PackageCopy, NoFiguresForAFileOthersCanWrite) {
    const std::string copy = Relocate(false);
    ASSERT_EQ(chmod(copy.c_str(), 0666), 0);
    UniqueFd fd(open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    PKG_COUNTED_S forged;
    forged.uiCrc = Crc() + 1;
    PKG_NoteCounted(fd.get(), copy.c_str(), forged);
    PKG_COUNTED_S found;
    EXPECT_FALSE(PKG_FindCounted(fd.get(), copy.c_str(), &found));
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckCrc(Crc(), copy.c_str()), 0);
}

// A source that is no file is refused at once; one that cannot be read whole is told apart
// from a copy that cannot be written.
TEST_F(PackageCopy, ASourceThatIsNoFileIsRefusedAtOnce) {
    const std::string fifo = root / "mnt/usb/fifo/Program.bin";
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    char path[PKG_NAME_LEN] = {};
    std::snprintf(path, sizeof path, "%s", fifo.c_str());
    ScopedPlatformRoot sysroot(root.path());
    StdoutCapture out;
    EXPECT_EQ(PKG_RelocatePackage(path, sizeof path, false), PKG_RELOCATE_UNREADABLE);
    EXPECT_EQ(std::string(path), fifo);
    EXPECT_FALSE(fs::exists(root / "tmp/Program.bin"));
    fs::create_directory(root / "tmp/Program.bin");  // a folder where the copy belongs
    std::snprintf(path, sizeof path, "%s", source.c_str());
    EXPECT_EQ(PKG_RelocatePackage(path, sizeof path, false), 1);
}

}  // namespace
