// A build with a key compiled in (UPDATE_TRUSTED_KEYS): this test binary carries
// src/package/trusted_keys.cpp over a key list written by the build's own CMake function from
// release.pub.pem, the public half of the signature test vector's release key.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "package/signature.h"
#include "package/trusted_keys.h"
#include "platform/unique_fd.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"

namespace {

PKG_SIG_STATUS_E CheckFile(const char* path, const PKG_TRUSTED_KEYS_S& trusted) {
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return PKG_CheckSignature(fd.get(), trusted.keys).eStatus;
}

TEST(BuiltinKeys, TheBuildsKeyMakesADeviceWithoutAKeyFolderAKeyedOne) {
    ASSERT_EQ(PKG_BuiltinKeyTexts().size(), 1u);
    EXPECT_EQ(PKG_BuiltinKeyTexts()[0], ReadFileText(SOURCE_DIR "/tests/builtin_keys/release.pub.pem"));

    TempDir root{"bk"};
    ScopedPlatformRoot sysroot(root.path());
    const PKG_TRUSTED_KEYS_S trusted = PKG_LoadTrustedKeys();
    EXPECT_TRUE(trusted.Keyed());
    ASSERT_EQ(trusted.keys.size(), 1u);
    EXPECT_TRUE(trusted.unusable.empty());
    EXPECT_EQ(trusted.keys[0].strSource, "built in");

    // Packages signed by another implementation of the layout with the release key.
    EXPECT_EQ(CheckFile(SOURCE_DIR "/fuzz/corpus/signature/signed.bin", trusted), PKG_SIG_GOOD);
    EXPECT_EQ(CheckFile(SOURCE_DIR "/fuzz/corpus/signature/badsig.bin", trusted), PKG_SIG_DAMAGED);
    EXPECT_EQ(CheckFile(SOURCE_DIR "/fuzz/corpus/signature/unsigned.bin", trusted), PKG_SIG_UNSIGNED);
}

// Built-in keys pin: a key dropped into the device's folder (by software that can write
// /etc) adds nothing, and a package signed by it is signed by a key the device does not
// trust. The folder is not even read.
TEST(BuiltinKeys, AKeyInTheDevicesFolderAddsNothing) {
    ASSERT_FALSE(PKG_ReadsKeyFolderBesideBuiltin());
    TempDir root{"bk"};
    TempDir keys{"bk"};
    const TestKey fleet = WriteTestKey(keys.path(), "fleet", 7);
    TrustKey(root.path(), fleet, "fleet.pem");
    WriteFileText(root / "etc/update/keys/garbage.pem", "not a key");
    TestPackage options;
    options.withUpdateTool = false;
    options.signKey = fleet.privatePem;
    const std::string byFleet = WriteTestPackage(keys.path(), MakeTestImages(), options);
    ScopedPlatformRoot sysroot(root.path());
    const PKG_TRUSTED_KEYS_S trusted = PKG_LoadTrustedKeys();
    ASSERT_EQ(trusted.keys.size(), 1u);
    EXPECT_EQ(trusted.keys[0].strSource, "built in");
    EXPECT_TRUE(trusted.bFolderIgnored);
    EXPECT_TRUE(trusted.unusable.empty());  // not read, so nothing of it is judged
    EXPECT_TRUE(trusted.skipped.empty());
    EXPECT_EQ(CheckFile(SOURCE_DIR "/fuzz/corpus/signature/signed.bin", trusted), PKG_SIG_GOOD);
    EXPECT_EQ(CheckFile(byFleet.c_str(), trusted), PKG_SIG_OTHER_KEY);
}

}  // namespace
