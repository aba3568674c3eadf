// The signature block reader and the signer over whole package files: the check never
// answers "good" for bytes that do not carry a block of a trusted key ending the file, it
// counts the package checksum exactly as the checksum test does, and any package the signer
// accepts verifies as good once signed, with every entry's bytes where they were.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "package/crc.h"
#include "package/package_format.h"
#include "package/signature.h"
#include "support/fuzz_support.h"

namespace {

// The key of docs/signing.md's test vector (the corpus is signed with it).
constexpr char kPrivatePem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIAEOGyg1Qk9caXaDkJ2qt8TR3uv4BRIfLDlGU2BteoeU\n"
    "-----END PRIVATE KEY-----\n";

struct Keys {
    PKG_SIGNING_KEY_T signing;
    std::vector<PKG_PUBLIC_KEY_S> trusted;
};

const Keys& TheKeys() {
    static const Keys keys = [] {
        Keys made;
        const std::string path = FUZZ_ScratchDir() + "/release.pem";
        FUZZ_WriteFile(path, kPrivatePem);
        std::string error;
        made.signing = PKG_LoadSigningKey(path, &error);
        PKG_PUBLIC_KEY_S pub;
        FUZZ_CHECK(made.signing && PKG_ParsePublicKey(kPrivatePem, &pub, &error), "test key: " + error);
        made.trusted.push_back(pub);
        return made;
    }();
    return keys;
}

PKG_SIG_RESULT_S CheckBytes(const std::vector<uint8_t>& bytes, const std::vector<PKG_PUBLIC_KEY_S>& keys) {
    const int fd = memfd_create("package", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create");
    FUZZ_CHECK(bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
               "memfd write");
    PKG_SIG_RESULT_S result = PKG_CheckSignature(fd, keys);
    close(fd);
    return result;
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    return at + 4 <= bytes.size() ? COM_GetLe32(bytes.data() + at) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Keys& keys = TheKeys();
    const std::vector<uint8_t> bytes(data, data + size);
    const PKG_SIG_RESULT_S result = CheckBytes(bytes, keys.trusted);

    // Good only for a block of the trusted key that ends the file, pointed at by entry 15.
    if (result.eStatus == PKG_SIG_GOOD || result.eStatus == PKG_SIG_OTHER_KEY) {
        FUZZ_CHECK(result.bSigned && size >= PKG_SIGNATURE_BLOCK_LEN, "a verdict without a block");
        const size_t blockAt = size - PKG_SIGNATURE_BLOCK_LEN;
        FUZZ_CHECK(std::memcmp(data + blockAt, PKG_SIGNATURE_MAGIC, 8) == 0, "block magic");
        FUZZ_CHECK(Le32(bytes, PKG_COUNT_OFFSET) > PKG_SIGNATURE_POSITION, "count");
        const size_t entryAt = PKG_TABLE_OFFSET + PKG_SIGNATURE_POSITION * PKG_ENTRY_LEN;
        FUZZ_CHECK(Le32(bytes, entryAt + 132) == blockAt && Le32(bytes, entryAt + 128) == PKG_SIGNATURE_BLOCK_LEN,
                   "signature entry");
        FUZZ_CHECK((result.eStatus == PKG_SIG_GOOD) ==
                       (std::memcmp(data + blockAt + 24, keys.trusted[0].id.data(), PKG_KEY_ID_LEN) == 0 &&
                        result.eStatus != PKG_SIG_DAMAGED),
                   "key id and verdict");
    }
    if (result.bCrcCounted) {
        const uint32_t crc = size > PKG_CRC_OFFSET
                                 ? FUNC_CountCrc(data + PKG_CRC_OFFSET, size - PKG_CRC_OFFSET, PKG_CRC_INIT)
                                 : PKG_CRC_INIT;
        FUZZ_CHECK(crc == result.uiCrc, "checksum counted with the digest");
    }
    // Without keys the images are never read: a signed package is only "signed by someone".
    const PKG_SIG_RESULT_S keyless = CheckBytes(bytes, {});
    FUZZ_CHECK(!keyless.bCrcCounted && keyless.eStatus != PKG_SIG_GOOD, "keyless check");

    // Round trip through the signer.
    std::vector<uint8_t> signedBytes = bytes;
    std::string error;
    if (PKG_SignBuffer(&signedBytes, *keys.signing, &error) == 0) {
        const PKG_SIG_RESULT_S again = CheckBytes(signedBytes, keys.trusted);
        FUZZ_CHECK(again.eStatus == PKG_SIG_GOOD, "signed package does not verify: " + again.strReason);
        const std::string head(reinterpret_cast<const char*>(signedBytes.data()), strnlen(reinterpret_cast<const char*>(signedBytes.data()), PKG_HEAD_LEN));
        FUZZ_CHECK(PKG_ParseCrcSum(PKG_SplitHead(head).strCrcSum) == again.uiCrc, "crcSum of the signed package");
        const uint32_t count = Le32(bytes, PKG_COUNT_OFFSET);
        for (uint32_t i = 0; i < count && i < 64; ++i) {
            if (i == PKG_SIGNATURE_POSITION) {
                continue;
            }
            const size_t at = PKG_TABLE_OFFSET + size_t{i} * PKG_ENTRY_LEN;
            const uint32_t length = Le32(bytes, at + 128);
            if (length == 0) {
                continue;
            }
            const uint32_t before = Le32(bytes, at + 132);
            const uint32_t after = Le32(signedBytes, at + 132);
            FUZZ_CHECK(Le32(signedBytes, at + 128) == length, "entry length kept");
            FUZZ_CHECK(std::memcmp(bytes.data() + before, signedBytes.data() + after, length) == 0,
                       "entry " + std::to_string(i) + " bytes kept");
        }
    }
    return 0;
}
