// Signed packages: what the signature covers, where it lives, and what the device-side
// check answers for good, foreign, missing and damaged signatures.
#include "package/signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "common/profile.h"
#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_lint.h"
#include "package/package_writer.h"
#include "package/trusted_keys.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/temp_dir.h"

namespace {

const DEVICE_PROFILE_S* Profile8() {
    const DEVICE_PROFILE_S* profile = nullptr;
    EXPECT_EQ(COM_SelectDeviceProfileKey(8, &profile), 0);
    return profile;
}

// A small package of profile 8: kernel, program, ActiveX, update tool and custom package.
std::vector<uint8_t> BuildPackage(uint32_t minCount = 0) {
    const DEVICE_PROFILE_S* profile = Profile8();
    PKG_DESC_S desc;
    desc.strInner = "5.21.00.0001";
    desc.strPub = "B1A21P00";
    desc.boards = {"NVR-N8-NAND"};
    desc.uiMinCount = minCount;
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_KERNEL, PatternBytes(5000, 3)));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_PROGRAM, PatternBytes(7000, 4)));
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_ACTIVEX, PatternBytes(3000, 5)));
    desc.images.push_back(PKG_UpdateToolImage(profile, PatternBytes(4000, 6)));
    desc.images.push_back(PKG_CustomImage(profile, PatternBytes(1000, 7)));
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_EQ(PKG_Build(desc, &bytes, &error), 0) << error;
    return bytes;
}

class Signature : public ::testing::Test {
protected:
    TempDir dir{"sg"};
    TestKey release = WriteTestKey(dir.path(), "release", 1);
    TestKey other = WriteTestKey(dir.path(), "other", 2);

    static PKG_PUBLIC_KEY_S Public(const TestKey& key) {
        PKG_PUBLIC_KEY_S parsed;
        std::string error;
        EXPECT_TRUE(PKG_ParsePublicKey(ReadFileText(key.publicPem), &parsed, &error)) << error;
        return parsed;
    }
    std::vector<uint8_t> Signed(std::vector<uint8_t> bytes, const TestKey& key) {
        std::string error;
        PKG_SIGNING_KEY_T signing = PKG_LoadSigningKey(key.privatePem, &error);
        EXPECT_TRUE(signing) << error;
        EXPECT_EQ(PKG_SignBuffer(&bytes, *signing, &error), 0) << error;
        return bytes;
    }
    PKG_SIG_RESULT_S Check(const std::vector<uint8_t>& bytes, std::vector<PKG_PUBLIC_KEY_S> keys) {
        const std::string path = dir / "Program.bin";
        WriteBytes(path, bytes);
        UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        return PKG_CheckSignature(fd.get(), keys);
    }
    static uint32_t StoredCrc(const std::vector<uint8_t>& bytes) {
        return PKG_ParseCrcSum(PKG_SplitHead(PKG_HeadText(bytes.data(), bytes.size())).strCrcSum);
    }
    static uint32_t CountedCrc(const std::vector<uint8_t>& bytes) {
        return FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    }
};

TEST_F(Signature, SignedPackageIsStillOneTheReaderTakesAsBefore) {
    const std::vector<uint8_t> plain = BuildPackage();
    ASSERT_EQ(COM_GetLe32(plain.data() + PKG_COUNT_OFFSET), 11u);
    const std::vector<uint8_t> bytes = Signed(plain, release);

    // The table grew to 16 entries and the images moved behind it, byte for byte.
    EXPECT_EQ(COM_GetLe32(bytes.data() + PKG_COUNT_OFFSET), 16u);
    const DEVICE_PROFILE_S* profile = Profile8();
    for (uint32_t position : {3u, 4u, 5u, 8u, 10u}) {
        const FILE_STRUCT_S before = PKG_DecodeEntry(plain.data() + PKG_TABLE_OFFSET + position * PKG_ENTRY_LEN);
        const FILE_STRUCT_S after = PKG_DecodeEntry(bytes.data() + PKG_TABLE_OFFSET + position * PKG_ENTRY_LEN);
        ASSERT_EQ(after.FileLength, before.FileLength) << position;
        EXPECT_EQ(0, std::memcmp(bytes.data() + after.FileOffset, plain.data() + before.FileOffset, before.FileLength))
            << position;
        EXPECT_GE(after.FileOffset, PKG_TABLE_OFFSET + 16 * PKG_ENTRY_LEN);
    }
    // The checksum the head gives is the file's; no profile reads position 15.
    EXPECT_EQ(StoredCrc(bytes), CountedCrc(bytes));
    for (uint32_t key = 0; key <= 8; ++key) {
        const DEVICE_PROFILE_S* any = nullptr;
        ASSERT_EQ(COM_SelectDeviceProfileKey(key, &any), 0);
        EXPECT_EQ(PKG_PositionRole(any, PKG_SIGNATURE_POSITION), nullptr) << "profile " << key;
        EXPECT_LE(PKG_MinimumCount(any), PKG_SIGNATURE_POSITION) << "profile " << key;
    }
    (void)profile;

    const PKG_SIG_RESULT_S good = Check(bytes, {Public(release)});
    EXPECT_EQ(good.eStatus, PKG_SIG_GOOD) << good.strReason;
    EXPECT_TRUE(good.bCrcCounted);
    EXPECT_EQ(good.uiCrc, CountedCrc(bytes));
    EXPECT_EQ(good.keyId, Public(release).id);
}

TEST_F(Signature, AnswersForeignMissingAndTwoKeys) {
    const std::vector<uint8_t> bytes = Signed(BuildPackage(), release);
    EXPECT_EQ(Check(bytes, {Public(other)}).eStatus, PKG_SIG_OTHER_KEY);
    EXPECT_EQ(Check(bytes, {}).eStatus, PKG_SIG_OTHER_KEY);
    EXPECT_EQ(Check(bytes, {Public(other), Public(release)}).eStatus, PKG_SIG_GOOD);
    EXPECT_EQ(Check(BuildPackage(), {Public(release)}).eStatus, PKG_SIG_UNSIGNED);
    EXPECT_EQ(Check(BuildPackage(16), {Public(release)}).eStatus, PKG_SIG_UNSIGNED);
    // Signed again by the other key: one signature, the other's.
    const std::vector<uint8_t> again = Signed(bytes, other);
    EXPECT_EQ(again.size(), bytes.size());
    EXPECT_EQ(Check(again, {Public(release)}).eStatus, PKG_SIG_OTHER_KEY);
    EXPECT_EQ(Check(again, {Public(other)}).eStatus, PKG_SIG_GOOD);
}

// One changed byte anywhere the device reads, runs or writes fails the signature.
struct Tamper {
    const char* name;
    std::function<size_t(const std::vector<uint8_t>&)> where;
};

size_t EntryOffset(const std::vector<uint8_t>& bytes, uint32_t position) {
    return PKG_DecodeEntry(bytes.data() + PKG_TABLE_OFFSET + position * PKG_ENTRY_LEN).FileOffset;
}

const Tamper kTampers[] = {
    {"InnerVersion", [](const std::vector<uint8_t>&) -> size_t { return 0; }},
    {"PublicVersion", [](const std::vector<uint8_t>&) -> size_t { return 20; }},
    {"ThirdDollar", [](const std::vector<uint8_t>& b) -> size_t { return PKG_CrcSumWindow(b.data(), 256) - 1; }},
    {"BoardList", [](const std::vector<uint8_t>&) -> size_t { return PKG_COMPAT_OFFSET + 2; }},
    {"BoardListPadding", [](const std::vector<uint8_t>&) -> size_t { return PKG_COMPAT_OFFSET + 1000; }},
    {"Count", [](const std::vector<uint8_t>&) -> size_t { return PKG_COUNT_OFFSET; }},
    {"KernelEntryOffset", [](const std::vector<uint8_t>&) -> size_t { return PKG_TABLE_OFFSET + 3 * 144 + 132; }},
    {"UnreadEntry", [](const std::vector<uint8_t>&) -> size_t { return PKG_TABLE_OFFSET + 7 * 144; }},
    {"SignatureEntryName", [](const std::vector<uint8_t>&) -> size_t { return PKG_TABLE_OFFSET + 15 * 144 + 3; }},
    {"Kernel", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 3) + 10; }},
    {"Program", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 4) + 6999; }},
    {"ActiveX", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 5); }},
    {"UpdateTool", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 8) + 100; }},
    {"CustomPackage", [](const std::vector<uint8_t>& b) { return EntryOffset(b, 10) + 999; }},
    {"BlockKeyId", [](const std::vector<uint8_t>& b) { return b.size() - 120 + 30; }},
    {"BlockCovered", [](const std::vector<uint8_t>& b) { return b.size() - 120 + 16; }},
    {"BlockSignature", [](const std::vector<uint8_t>& b) { return b.size() - 1; }},
    {"BlockMagic", [](const std::vector<uint8_t>& b) { return b.size() - 120; }},
};

void PrintTo(const Tamper& row, std::ostream* out) { *out << row.name; }

class SignatureTamper : public Signature, public ::testing::WithParamInterface<Tamper> {};

TEST_P(SignatureTamper, OneChangedByteFails) {
    std::vector<uint8_t> bytes = Signed(BuildPackage(), release);
    const size_t at = GetParam().where(bytes);
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= 0x01;
    const PKG_SIG_RESULT_S result = Check(bytes, {Public(release)});
    // Damaged, unsigned, or (a changed key id) signed by a key nobody trusts: never good.
    EXPECT_NE(result.eStatus, PKG_SIG_GOOD) << "at " << at;
}

INSTANTIATE_TEST_SUITE_P(Bytes, SignatureTamper, ::testing::ValuesIn(kTampers),
                         [](const ::testing::TestParamInfo<Tamper>& row) { return std::string(row.param.name); });

TEST_F(Signature, ChangesOutsideTheCoverAreCaughtByTheChecksumOrTheBlockPlace) {
    const std::vector<uint8_t> bytes = Signed(BuildPackage(), release);
    // The crcSum text is the one field left out: the signature holds, the checksum test fails.
    std::vector<uint8_t> crcSum = bytes;
    crcSum[PKG_CrcSumWindow(crcSum.data(), 256)] ^= 0x01;
    const PKG_SIG_RESULT_S result = Check(crcSum, {Public(release)});
    EXPECT_EQ(result.eStatus, PKG_SIG_GOOD);
    EXPECT_NE(StoredCrc(crcSum), result.uiCrc);
    // Bytes after the block, or an entry added where a profile reads, fail.
    std::vector<uint8_t> appended = bytes;
    appended.push_back(0);
    EXPECT_EQ(Check(appended, {Public(release)}).eStatus, PKG_SIG_DAMAGED);
    std::vector<uint8_t> added = bytes;
    FILE_STRUCT_S entry{};
    entry.FileLength = 100;
    entry.FileOffset = 5000;
    PKG_EncodeEntry(entry, added.data() + PKG_TABLE_OFFSET + 0 * PKG_ENTRY_LEN);  // a boot loader
    EXPECT_EQ(Check(added, {Public(release)}).eStatus, PKG_SIG_DAMAGED);
}

TEST_F(Signature, SignerRefusesWhatItCannotSignWhole) {
    std::string error;
    PKG_SIGNING_KEY_T key = PKG_LoadSigningKey(release.privatePem, &error);
    ASSERT_TRUE(key) << error;
    // Position 15 already carries bytes of its own.
    const DEVICE_PROFILE_S* profile = Profile8();
    PKG_DESC_S desc;
    desc.strInner = "1";
    desc.strPub = "B1A21P00";
    desc.boards = {"NVR-N8-NAND"};
    desc.uiMinCount = PKG_MinimumCount(profile);
    desc.images.push_back({15, "mine", PatternBytes(100, 1), 0});
    std::vector<uint8_t> bytes;
    ASSERT_EQ(PKG_Build(desc, &bytes, &error), 0) << error;
    EXPECT_NE(PKG_SignBuffer(&bytes, *key, &error), 0);
    EXPECT_NE(error.find("position 15"), std::string::npos) << error;
    // A public key does not sign.
    EXPECT_FALSE(PKG_LoadSigningKey(release.publicPem, &error));
}

// An entry that points into the head or the table names bytes that signing rewrites (the
// crcSum, a grown table) and never copies as an image: the signer refuses it, and the
// package stays as it was.
struct EntryPlaceCase {
    const char* name;
    uint32_t count;   // 11, or 20: a table that reaches past offset 4096 (to 4932)
    uint32_t offset;  // of the kernel entry (position 3, 5000 bytes)
    bool signs;
};
void PrintTo(const EntryPlaceCase& c, std::ostream* os) { *os << c.name; }

class SignerEntryPlace : public Signature, public ::testing::WithParamInterface<EntryPlaceCase> {};

TEST_P(SignerEntryPlace, OnlyEntriesAmongTheImagesAreSigned) {
    const EntryPlaceCase& c = GetParam();
    std::vector<uint8_t> bytes = BuildPackage(c.count);
    ASSERT_EQ(COM_GetLe32(bytes.data() + PKG_COUNT_OFFSET), c.count);
    COM_PutLe32(bytes.data() + PKG_TABLE_OFFSET + 3 * PKG_ENTRY_LEN + 132, c.offset);
    const std::vector<uint8_t> before = bytes;
    std::string error;
    PKG_SIGNING_KEY_T key = PKG_LoadSigningKey(release.privatePem, &error);
    ASSERT_TRUE(key) << error;
    if (c.signs) {
        EXPECT_EQ(PKG_SignBuffer(&bytes, *key, &error), 0) << error;
        return;
    }
    EXPECT_NE(PKG_SignBuffer(&bytes, *key, &error), 0);
    EXPECT_EQ(error, "entry 3 (offset " + std::to_string(c.offset) +
                         ", length 5000) lies outside the package's images: fix the package first");
    EXPECT_TRUE(bytes == before);
}

INSTANTIATE_TEST_SUITE_P(Entries, SignerEntryPlace,
                         ::testing::Values(EntryPlaceCase{"into_the_head", 11, 0, false},
                                           EntryPlaceCase{"into_the_table", 11, PKG_TABLE_OFFSET, false},
                                           EntryPlaceCase{"one_byte_below_the_images", 11, 4095, false},
                                           EntryPlaceCase{"into_a_table_past_offset_4096", 20, 4096, false},
                                           EntryPlaceCase{"at_the_images_after_a_long_table", 20, 4932, true},
                                           EntryPlaceCase{"at_offset_4096", 11, 4096, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Signature, LintTakesTheSignatureEntry) {
    const std::vector<uint8_t> bytes = Signed(BuildPackage(), release);
    std::vector<FILE_STRUCT_S> entries;
    for (uint32_t i = 0; i < 16; ++i) {
        entries.push_back(PKG_DecodeEntry(bytes.data() + PKG_TABLE_OFFSET + i * PKG_ENTRY_LEN));
    }
    PKG_VIEW_S view;
    view.pHead = bytes.data();
    view.headLength = bytes.size();
    view.ullFileSize = bytes.size();
    view.uiCount = 16;
    view.entry = [&entries](uint32_t position) { return entries.at(position); };
    view.uiEntries = 16;
    view.bCrcCounted = true;
    view.uiCrcCounted = CountedCrc(bytes);
    for (const PKG_FINDING_S& finding : PKG_Lint(view, Profile8())) {
        EXPECT_NE(finding.eSeverity, PKG_SEVERITY_ERROR) << finding.strText;
    }
}

// The vector of docs/signing.md: the key of seed 1 (its PEM is in the document) and a
// package of one 16-byte kernel image, as `fwpack create` lays it out.
TEST_F(Signature, TestVector) {
    const DEVICE_PROFILE_S* profile = Profile8();
    PKG_DESC_S desc;
    desc.strInner = "1";
    desc.strPub = "B1A21P00";
    desc.boards = {"NVR-N8-NAND"};
    desc.uiMinCount = PKG_MinimumCount(profile);
    const std::string text = "0123456789abcdef";
    desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_KERNEL, std::vector<uint8_t>(text.begin(), text.end())));
    std::vector<uint8_t> plain;
    std::string error;
    ASSERT_EQ(PKG_Build(desc, &plain, &error), 0) << error;
    const std::vector<uint8_t> bytes = Signed(plain, release);
    EXPECT_EQ(PKG_HexKeyId(Public(release).id), "3160d38e08a4a3232e49df7d4fd12b66dd9759a599ab124b82f063ef3544091d");
    EXPECT_EQ(bytes.size(), 4492u);
    EXPECT_EQ(std::string(PKG_HeadText(bytes.data(), bytes.size())), "1$fwpack$B1A21P00$-109338344");
    PKG_PackageDigest digest(bytes.size() - PKG_SIGNATURE_BLOCK_LEN);
    digest.Update(0, bytes.data(), bytes.size());
    PKG_DIGEST_T value{};
    ASSERT_TRUE(digest.Final(&value));
    EXPECT_EQ(PKG_HexKeyId(value), "371d07fce9b07967b2a8425a8eba458f3afea3ae7b893ea88a52a453fc9e649d");
    std::string signature;
    for (size_t i = bytes.size() - 64; i < bytes.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        signature += hex;
    }
    EXPECT_EQ(signature,
              "aaa3a6d436123434fc9d318a2f57fe008dad2590558686ac63ab2b985d96172f"
              "0b8f70dff8690656b465da2d7ed6d88e983ae94a5792348289ab9d6f0bb40504");
    EXPECT_EQ(ReadFileText(release.privatePem),
              "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIAEOGyg1Qk9caXaDkJ2qt8TR3uv4BRIfLDlGU2BteoeU\n"
              "-----END PRIVATE KEY-----\n");
}

// A package signed by another implementation of the layout (Python's hashlib and
// `openssl pkeyutl -sign -rawin`, the seed of the fuzz corpus) verifies here.
TEST_F(Signature, IndependentSignerAgrees) {
    const std::vector<uint8_t> bytes = ReadBytes(SOURCE_DIR "/fuzz/corpus/signature/signed.bin");
    const PKG_SIG_RESULT_S result = Check(bytes, {Public(release)});
    EXPECT_EQ(result.eStatus, PKG_SIG_GOOD) << result.strReason;
    EXPECT_EQ(result.uiCrc, StoredCrc(bytes));
    EXPECT_EQ(Check(ReadBytes(SOURCE_DIR "/fuzz/corpus/signature/badsig.bin"), {Public(release)}).eStatus,
              PKG_SIG_DAMAGED);
}

TEST(TrustedKeys, DeviceFolderAndUnusableFiles) {
    TempDir device{"dv"};
    TempDir dir{"tk"};
    ::setenv("UPDATE_SYSROOT", device.path().c_str(), 1);
    SYS_ReloadRoot();
    EXPECT_FALSE(PKG_LoadTrustedKeys().Keyed());
    // A key file that holds no key makes the device a keyed one: it trusts nothing then.
    WriteFileText(device / "etc/update/keys/c.pem", "garbage");
    EXPECT_TRUE(PKG_LoadTrustedKeys().Keyed());
    EXPECT_TRUE(PKG_LoadTrustedKeys().keys.empty());
    std::filesystem::remove(device / "etc/update/keys/c.pem");
    TrustKey(device.path(), WriteTestKey(dir.path(), "a", 1), "a.pem");
    TrustKey(device.path(), WriteTestKey(dir.path(), "b", 2), "b.pem");
    WriteFileText(device / "etc/update/keys/notes.txt", "not a key");
    PKG_TRUSTED_KEYS_S keys = PKG_LoadTrustedKeys();
    EXPECT_EQ(keys.keys.size(), 2u);
    EXPECT_TRUE(keys.unusable.empty());
    // A key file that holds no key still makes the device a keyed one.
    WriteFileText(device / "etc/update/keys/c.pem", "garbage");
    keys = PKG_LoadTrustedKeys();
    EXPECT_EQ(keys.keys.size(), 2u);
    ASSERT_EQ(keys.unusable.size(), 1u);
    EXPECT_TRUE(keys.Keyed());
    ::unsetenv("UPDATE_SYSROOT");
    SYS_ReloadRoot();
}

// The head's checksum text, the one part the signature leaves out, in its one form only.
struct HeadCase {
    const char* name;
    const char* crcSum;  // the head's text after its third "$" (NULs follow up to 256)
    uint32_t crc;
    const char* after;   // bytes after the text's NUL ("" for none)
    bool canonical;
};

const HeadCase kHeads[] = {
    {"Positive", "123", 123, "", true},
    {"Negative", "-109338344", static_cast<uint32_t>(-109338344), "", true},
    {"Zero", "0", 0, "", true},
    {"MinusOne", "-1", 0xFFFFFFFFu, "", true},
    {"Unsigned", "4294967295", 0xFFFFFFFFu, "", false},
    {"LeadingZero", "0123", 123, "", false},
    {"PlusSign", "+123", 123, "", false},
    {"LeadingBlank", " 123", 123, "", false},
    {"TrailingBlank", "123 ", 123, "", false},
    {"TrailingText", "123abc", 123, "", false},
    {"BytesAfterTheEnd", "123", 123, "x", false},
    {"OtherValue", "124", 123, "", false},
    {"Empty", "", 0, "", false},
};

void PrintTo(const HeadCase& row, std::ostream* out) { *out << row.name; }

class CanonicalHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(CanonicalHead, OnlyTheTextSigningWrites) {
    const HeadCase& row = GetParam();
    uint8_t head[PKG_HEAD_LEN] = {};
    const std::string text = std::string("1$note$B1A21P00$") + row.crcSum;
    std::memcpy(head, text.data(), text.size());
    std::memcpy(head + text.size() + 1, row.after, std::strlen(row.after));
    std::string why;
    EXPECT_EQ(PKG_HeadIsCanonical(head, row.crc, &why), row.canonical) << why;
    // What signing writes is always the one form.
    ASSERT_TRUE(PKG_RewriteCrcSum(head, row.crc));
    EXPECT_TRUE(PKG_HeadIsCanonical(head, row.crc, &why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Heads, CanonicalHead, ::testing::ValuesIn(kHeads),
                         [](const ::testing::TestParamInfo<HeadCase>& row) { return std::string(row.param.name); });

TEST(CanonicalHead, AHeadWithoutAChecksumFieldHasNoForm) {
    uint8_t head[PKG_HEAD_LEN] = {};
    std::memcpy(head, "1$note$B1A21P00", 15);
    std::string why;
    EXPECT_FALSE(PKG_HeadIsCanonical(head, 0, &why));
    EXPECT_EQ(why, "the head has no checksum field");
}

// The key folder in each form it can take on the device.
struct FolderCase {
    const char* name;
    void (*make)(const std::string& folder, const std::string& keyPem);
    bool keyed;
    size_t keys;
    const char* problem;
    std::vector<std::string> skipped;  // "NAME: why", the folder's path left out
};

void NoFolder(const std::string&, const std::string&) {}
void AFile(const std::string& folder, const std::string&) { WriteFileText(folder, "x"); }
void ALinkToNothing(const std::string& folder, const std::string&) {
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    std::filesystem::create_symlink(folder + ".gone", folder);
}
void AnEmptyFolder(const std::string& folder, const std::string&) { std::filesystem::create_directories(folder); }
void ALinkToAFolderWithAKey(const std::string& folder, const std::string& keyPem) {
    WriteFileText(folder + ".real/release.pem", ReadFileText(keyPem));
    std::filesystem::create_symlink(folder + ".real", folder);
}
void KeyAmongOtherFiles(const std::string& folder, const std::string& keyPem) {
    WriteFileText(folder + "/release.pem", ReadFileText(keyPem));
    WriteFileText(folder + "/a.PEM", ReadFileText(keyPem));
    WriteFileText(folder + "/a.pub", ReadFileText(keyPem));
    WriteFileText(folder + "/large.pem", std::string(PKG_KEY_FILE_MAX + 1, 'k'));
    ASSERT_EQ(mkfifo((folder + "/fifo.pem").c_str(), 0644), 0);  // a plain open would wait for ever
    std::filesystem::create_symlink("/dev/zero", folder + "/zero.pem");  // endless
    std::filesystem::create_directory(folder + "/sub.pem");
}

const FolderCase kFolders[] = {
    {"NoFolder", NoFolder, false, 0, "", {}},
    {"AFile", AFile, true, 0, "it is not a folder", {}},
    {"ALinkToNothing", ALinkToNothing, true, 0, "it is a link to nothing", {}},
    {"AnEmptyFolder", AnEmptyFolder, true, 0, "", {}},
    {"ALinkToAFolderWithAKey", ALinkToAFolderWithAKey, true, 1, "", {}},
    {"KeyAmongOtherFiles", KeyAmongOtherFiles, true, 1, "",
     {"a.PEM: not named *.pem", "a.pub: not named *.pem", "fifo.pem: not a regular file",
      "large.pem: larger than 64 KiB", "sub.pem: not a regular file", "zero.pem: not a regular file"}},
};

void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }

class KeyFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(KeyFolder, AnyFormKeepsTheDeviceKeyedAndOnlyRegularPemFilesAreRead) {
    const FolderCase& row = GetParam();
    TempDir device{"dv"};
    TempDir dir{"tk"};
    const std::string folder = device / "etc/update/keys";
    row.make(folder, WriteTestKey(dir.path(), "release", 1).publicPem);
    ::setenv("UPDATE_SYSROOT", device.path().c_str(), 1);
    SYS_ReloadRoot();
    const PKG_TRUSTED_KEYS_S trusted = PKG_LoadTrustedKeysFrom({}, false);
    ::unsetenv("UPDATE_SYSROOT");
    SYS_ReloadRoot();
    EXPECT_EQ(trusted.Keyed(), row.keyed);
    EXPECT_EQ(trusted.keys.size(), row.keys);
    EXPECT_EQ(trusted.strFolderProblem, row.problem);
    std::vector<std::string> expected;
    for (const std::string& skipped : row.skipped) {
        expected.push_back(folder + "/" + skipped);
    }
    EXPECT_EQ(trusted.skipped, expected);
    EXPECT_TRUE(trusted.unusable.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, KeyFolder, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& row) { return std::string(row.param.name); });

// Built-in keys pin unless the build reads the folder beside them.
TEST(TrustedKeys, BuiltInKeysPinUnlessTheBuildReadsTheFolder) {
    TempDir device{"dv"};
    TempDir dir{"tk"};
    const TestKey builtin = WriteTestKey(dir.path(), "builtin", 3);
    TrustKey(device.path(), WriteTestKey(dir.path(), "dropped", 4), "dropped.pem");
    ::setenv("UPDATE_SYSROOT", device.path().c_str(), 1);
    SYS_ReloadRoot();
    const std::vector<std::string> texts = {ReadFileText(builtin.publicPem)};
    const PKG_TRUSTED_KEYS_S pinned = PKG_LoadTrustedKeysFrom(texts, false);
    const PKG_TRUSTED_KEYS_S beside = PKG_LoadTrustedKeysFrom(texts, true);
    ::unsetenv("UPDATE_SYSROOT");
    SYS_ReloadRoot();
    ASSERT_EQ(pinned.keys.size(), 1u);
    EXPECT_EQ(pinned.keys[0].strSource, "built in");
    EXPECT_TRUE(pinned.bFolderIgnored);
    ASSERT_EQ(beside.keys.size(), 2u);
    EXPECT_EQ(beside.keys[1].strSource, device / "etc/update/keys/dropped.pem");
    EXPECT_FALSE(PKG_ReadsKeyFolderBesideBuiltin());  // this build's choice: the default
}

}  // namespace
