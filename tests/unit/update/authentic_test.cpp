// The check of a keyed device holds for the descriptor it read: a package the writes will
// read is taken only as a file no one else can change, judged on that very descriptor.
#include "update/authentic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "package/checked_file.h"
#include "package/package_format.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/packages.h"
#include "support/platform_root.h"
#include "support/temp_dir.h"

namespace {

// One row: who owns the package and with what mode, whether the caller says it will be used, and
// the result the check must return.
struct OwnerCase {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool forUse;
    int result;
};

// The second and fourth rows describe the same file, owner 65534 with mode 0644: it is refused
// with -4 for use and accepted when only checked. Its mode lets just the owner write, so there the
// owner alone is the reason; in the third row root owns the file and the write bits alone are.
const OwnerCase kOwners[] = {
    {"RootsAlone", 0, 0600, true, 0},
    {"AnotherOwnersForUse", 65534, 0644, true, -4},
    {"WritableByAllForUse", 0, 0666, true, -4},
    {"AnotherOwnersOnlyChecked", 65534, 0644, false, 0},
};

void PrintTo(const OwnerCase& row, std::ostream* out) { *out << row.name; }

class AuthenticOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(AuthenticOwner, AFileOthersCanChangeIsNotUsed) {
    const OwnerCase& row = GetParam();
    if (geteuid() != 0) {
        GTEST_SKIP() << "another owner needs root";
    }
    TempDir device{"dv"};
    TempDir keys{"ky"};
    const TestKey release = WriteTestKey(keys.path(), "release", 1);
    // The signing key is trusted in the same folder that becomes the platform root below, so the
    // rows differ in owner, mode and use, not in signature.
    TrustKey(device.path(), release);
    TestPackage options;
    options.withUpdateTool = false;
    options.signKey = release.privatePem;
    const std::string package = WriteTestPackage(device / "tmp/pkg", MakeTestImages(), options);
    ASSERT_EQ(chown(package.c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(chmod(package.c_str(), row.mode), 0);
    const std::vector<uint8_t> bytes = ReadBytes(package);
    // The checksum handed to the check is the one the package's own head states.
    const uint32_t crc = PKG_ParseCrcSum(PKG_SplitHead(PKG_HeadText(bytes.data(), bytes.size())).strCrcSum);

    ScopedPlatformRoot sysroot(device.path());
    PKG_ForgetCounted();
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckAuthentic(package.c_str(), crc, true, row.forUse), row.result);
    const std::string said = out.Take();
    // Matching the message as well as the result ties -4 to this reason, and the comparison below
    // also fails if an accepted package prints it.
    const bool refused = said.find("package " + package + " refused: others can change it after the check: ") !=
                         std::string::npos;
    EXPECT_EQ(refused, row.result != 0) << said;
}

INSTANTIATE_TEST_SUITE_P(Owners, AuthenticOwner, ::testing::ValuesIn(kOwners),
                         [](const ::testing::TestParamInfo<OwnerCase>& row) { return std::string(row.param.name); });

}  // namespace
