#include "package/signature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "package/checked_file.h"
#include "package/crc.h"
#include "package/package_scan.h"
#include "package/sha256.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_mtd.h"

namespace {

// Starts each signed message, so a signature over other data made with the same key does not fit a
// package unless that data begins with this text.
constexpr char kContext[] = "update package signature v1";  // its NUL is part of the message

// These deleters let unique_ptr call the matching libcrypto free function, so the early returns
// below need no cleanup of their own.
struct EvpMdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

uint64_t GetLe64(const uint8_t* bytes) {
    return uint64_t{COM_GetLe32(bytes)} | (uint64_t{COM_GetLe32(bytes + 4)} << 32);
}

void PutLe64(uint8_t* bytes, uint64_t value) {
    COM_PutLe32(bytes, static_cast<uint32_t>(value));
    COM_PutLe32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

// A key's id is the SHA-256 of its raw public bytes, so it depends on neither the PEM text nor the
// file the key came from.
PKG_KEY_ID_T KeyIdOf(const uint8_t* raw) {
    PKG_KEY_ID_T id{};
    unsigned length = 0;
    EVP_Digest(raw, PKG_KEY_LEN, id.data(), &length, EVP_sha256(), nullptr);
    return id;
}

// The type is tested first, as other key types may have no raw form or one of another size. length
// goes in as the room available and comes back as the bytes written. The id is set here together
// with raw, so the two match.
bool RawPublicKey(EVP_PKEY* pkey, PKG_PUBLIC_KEY_S* key) {
    size_t length = key->raw.size();
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_ED25519 ||
        EVP_PKEY_get_raw_public_key(pkey, key->raw.data(), &length) != 1 || length != PKG_KEY_LEN) {
        return false;
    }
    key->id = KeyIdOf(key->raw.data());
    return true;
}

// Ed25519 takes the message whole and hashes it itself, hence the null digest type and the single
// call. EVP_DigestVerify gives 1 for a valid signature; 0 and negative results both count as a
// failed check.
bool VerifyMessage(const PKG_PUBLIC_KEY_S& key, const std::vector<uint8_t>& message,
                   const std::array<uint8_t, PKG_SIGNATURE_LEN>& signature) {
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.raw.data(), key.raw.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool Fail(std::string* error, std::string reason) {
    if (error != nullptr) {
        *error = std::move(reason);
    }
    return false;
}

}  // namespace

// Holds the private key and its public half, which is derived once at loading so that the key id
// is at hand when a block is made.
struct PKG_SIGNING_KEY_S {
    Pkey pkey;
    PKG_PUBLIC_KEY_S pub;
};

// Defined here, where the key type is complete, so that delete also runs the destructor that frees
// the libcrypto key.
void PKG_SigningKeyDeleter::operator()(PKG_SIGNING_KEY_S* key) const { delete key; }

// A key id is the SHA-256 of the key.
std::string PKG_HexKeyId(const PKG_KEY_ID_T& id) { return PKG_DigestHex(id); }

// The first 8 bytes of the id, for messages; keys are compared by the whole id.
std::string PKG_ShortKeyId(const PKG_KEY_ID_T& id) { return PKG_HexKeyId(id).substr(0, 16); }

bool PKG_DecodeSignatureBlock(const uint8_t* bytes, size_t length, PKG_SIGNATURE_BLOCK_S* block) {
    if (length < PKG_SIGNATURE_BLOCK_LEN || std::memcmp(bytes, PKG_SIGNATURE_MAGIC, 8) != 0) {
        return false;
    }
    block->uiAlgorithm = COM_GetLe32(bytes + 8);
    block->uiBlockLength = COM_GetLe32(bytes + 12);
    block->ullCovered = GetLe64(bytes + 16);
    std::memcpy(block->keyId.data(), bytes + 24, PKG_KEY_ID_LEN);
    std::memcpy(block->signature.data(), bytes + PKG_SIGNATURE_HEADER_LEN, PKG_SIGNATURE_LEN);
    std::memcpy(block->header.data(), bytes, PKG_SIGNATURE_HEADER_LEN);
    return true;
}

// PKG_SIG_GOOD means here that the entry points to a block-sized piece at the end of the file;
// nothing has been verified yet. A missing or differently named entry counts as unsigned, while
// the right name with a wrong place or length counts as damaged. *offset is set just for
// PKG_SIG_GOOD.
PKG_SIG_STATUS_E PKG_LocateSignature(uint32_t count, const FILE_STRUCT_S& entry, uint64_t fileSize,
                                     uint64_t* offset, std::string* reason) {
    if (count <= PKG_SIGNATURE_POSITION) {
        Fail(reason, "no signature entry (the table has " + std::to_string(count) + " entries)");
        return PKG_SIG_UNSIGNED;
    }
    if (PKG_EntryName(entry) != PKG_SIGNATURE_NAME) {
        Fail(reason, "no signature entry at position 15");
        return PKG_SIG_UNSIGNED;
    }
    // The sum is made in 64 bits so that a large offset cannot wrap round to a match. An offset of
    // 10000 fits a file of 10120 bytes and no other size.
    if (entry.FileLength != PKG_SIGNATURE_BLOCK_LEN ||
        uint64_t{entry.FileOffset} + PKG_SIGNATURE_BLOCK_LEN != fileSize) {
        Fail(reason, "the signature entry (offset " + std::to_string(entry.FileOffset) + ", length " +
                         std::to_string(entry.FileLength) + ") is not the 120-byte block that ends the file");
        return PKG_SIG_DAMAGED;
    }
    *offset = entry.FileOffset;
    return PKG_SIG_GOOD;
}

// Returns the index just after the third '$', where the crcSum text begins: 6 for "A$B$C$-5". With
// fewer separators before the first zero byte or the end, the result is PKG_HEAD_LEN, which
// callers treat as having no such field.
size_t PKG_CrcSumWindow(const uint8_t* head, size_t length) {
    const size_t text = strnlen(reinterpret_cast<const char*>(head), std::min(length, PKG_HEAD_LEN));
    unsigned seen = 0;
    for (size_t i = 0; i < text; ++i) {
        if (head[i] == '$' && ++seen == 3) {
            return i + 1;
        }
    }
    return PKG_HEAD_LEN;
}

namespace {
// Runs the library setup before the context is made; as a member initializer, ctx leaves no
// earlier place for it.
EVP_MD_CTX* NewDigestContext() {
    PKG_PrepareCrypto();
    return EVP_MD_CTX_new();
}
}  // namespace

struct PKG_PackageDigest::Impl {
    MdCtx ctx{NewDigestContext()};
    // Once false it stays false, so Update needs no result of its own: an error in any piece shows
    // up in Final.
    bool ok = false;
    // The number of bytes from the start of the file that enter the digest; later ones are
    // accepted but not hashed.
    uint64_t covered = 0;
    // The offset expected next. It also counts the bytes past covered.
    uint64_t fed = 0;
    // Collects the head, which can arrive in several pieces, until its crcSum field can be found
    // and cleared.
    std::array<uint8_t, PKG_HEAD_LEN> head{};
    bool headFed = false;
};

PKG_PackageDigest::PKG_PackageDigest(uint64_t covered) : impl_(std::make_unique<Impl>()) {
    impl_->covered = covered;
    impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

PKG_PackageDigest::~PKG_PackageDigest() = default;

// Clears everything from the crcSum text to the end of the head before hashing it. The checksum
// can therefore be rewritten after signing without breaking the signature. A head without that
// field is hashed as it stands.
void PKG_PackageDigest::FeedHead() {
    Impl& d = *impl_;
    const size_t headLength = static_cast<size_t>(std::min<uint64_t>(d.covered, PKG_HEAD_LEN));
    const size_t window = PKG_CrcSumWindow(d.head.data(), headLength);
    std::fill(d.head.begin() + static_cast<ptrdiff_t>(std::min(window, headLength)), d.head.end(), uint8_t{0});
    d.ok = d.ok && EVP_DigestUpdate(d.ctx.get(), d.head.data(), headLength) == 1;
    d.headFed = true;
}

void PKG_PackageDigest::Update(uint64_t offset, const uint8_t* data, size_t length) {
    Impl& d = *impl_;
    // A gap, a repeat or a change of order would give a digest of other bytes, so it spoils the
    // whole digest.
    if (offset != d.fed) {
        d.ok = false;
        return;
    }
    uint64_t end = std::min<uint64_t>(offset + length, d.covered);
    // The piece lies past the covered bytes, as the signature block does. It still moves fed, so
    // that the next piece is seen to follow on.
    if (end <= offset) {
        d.fed += length;
        return;
    }
    size_t used = static_cast<size_t>(end - offset);
    // The head waits until it is whole: its crcSum text is taken as zero.
    if (offset < PKG_HEAD_LEN) {
        // With pieces of 100 and 300 bytes, the first is held back. The second gives 156 bytes to
        // complete the head, which is then hashed, and its other 144 bytes follow directly.
        const size_t take = std::min<size_t>(used, PKG_HEAD_LEN - static_cast<size_t>(offset));
        std::memcpy(d.head.data() + offset, data, take);
        data += take;
        used -= take;
        // If fewer than 256 bytes are covered, the head counts as whole as soon as those have
        // arrived.
        if (offset + take >= std::min<uint64_t>(PKG_HEAD_LEN, d.covered)) {
            FeedHead();
        }
    }
    if (used > 0) {
        d.ok = d.ok && EVP_DigestUpdate(d.ctx.get(), data, used) == 1;
    }
    d.fed += length;
}

// Fails when fewer bytes than promised came in, when the head was never hashed (as with a covered
// length of 0), or after an earlier error. Finishing ends the context, so the object serves for
// one digest.
bool PKG_PackageDigest::Final(PKG_DIGEST_T* digest) {
    Impl& d = *impl_;
    if (d.fed < d.covered || !d.headFed) {
        return false;
    }
    unsigned length = 0;
    return d.ok && EVP_DigestFinal_ex(d.ctx.get(), digest->data(), &length) == 1 && length == PKG_DIGEST_LEN;
}

// The parts follow each other without separators: 28 bytes of context with its NUL, the 56-byte
// header and the 32-byte digest make 116. Since the header is included, the algorithm, the covered
// length and the key id cannot be changed without breaking the signature. Signing and checking
// both build the message here, so they cannot drift apart.
std::vector<uint8_t> PKG_SignedMessage(std::span<const uint8_t> header, const PKG_DIGEST_T& digest) {
    std::vector<uint8_t> message(sizeof kContext + header.size() + digest.size());
    std::memcpy(message.data(), kContext, sizeof kContext);
    std::memcpy(message.data() + sizeof kContext, header.data(), header.size());
    std::memcpy(message.data() + sizeof kContext + header.size(), digest.data(), digest.size());
    return message;
}

namespace {

// The signature block the package's table points to, with its header checked. False with
// the result's status and reason when there is none or it is broken.
bool ReadBlock(int fd, PKG_SIG_RESULT_S* result, uint64_t* size, uint64_t* blockAt, PKG_SIGNATURE_BLOCK_S* block) {
    struct stat status {};
    if (SYS_Fstat(fd, &status) != 0) {
        result->strReason = std::strerror(errno);
        return false;
    }
    *size = static_cast<uint64_t>(status.st_size);
    uint8_t countBytes[4] = {};
    uint8_t entryBytes[PKG_ENTRY_LEN] = {};
    const uint64_t entryAt = PKG_TABLE_OFFSET + uint64_t{PKG_SIGNATURE_POSITION} * PKG_ENTRY_LEN;
    int readError = SYS_ReadFullAt(fd, countBytes, sizeof countBytes, PKG_COUNT_OFFSET).error;
    if (readError == 0) {
        readError = SYS_ReadFullAt(fd, entryBytes, sizeof entryBytes, entryAt).error;
    }
    if (readError != 0) {
        result->strReason = std::strerror(readError);
        return false;
    }
    // An entry cut by the end of the file is no entry.
    const FILE_STRUCT_S entry = entryAt + PKG_ENTRY_LEN <= *size ? PKG_DecodeEntry(entryBytes) : FILE_STRUCT_S{};
    result->eStatus = PKG_LocateSignature(COM_GetLe32(countBytes), entry, *size, blockAt, &result->strReason);
    if (result->eStatus != PKG_SIG_GOOD) {
        return false;
    }
    uint8_t blockBytes[PKG_SIGNATURE_BLOCK_LEN] = {};
    if (!SYS_ReadFullAt(fd, blockBytes, sizeof blockBytes, *blockAt).Whole(sizeof blockBytes) ||
        !PKG_DecodeSignatureBlock(blockBytes, sizeof blockBytes, block)) {
        result->eStatus = PKG_SIG_DAMAGED;
        result->strReason = "no signature block at offset " + std::to_string(*blockAt);
        return false;
    }
    result->bSigned = true;
    result->keyId = block->keyId;
    if (block->uiAlgorithm != PKG_SIGNATURE_ALG_ED25519_SHA256 || block->uiBlockLength != PKG_SIGNATURE_BLOCK_LEN ||
        block->ullCovered != *blockAt) {
        result->eStatus = PKG_SIG_DAMAGED;
        result->strReason = "the signature block's header is broken (algorithm " + std::to_string(block->uiAlgorithm) +
                            ", length " + std::to_string(block->uiBlockLength) + ", covered " +
                            std::to_string(block->ullCovered) + ")";
        return false;
    }
    return true;
}

// One read feeds the digest (up to the block) and the package checksum (from 4096 on). False
// with the result's status and reason when the package cannot be read whole.
bool DigestPackage(int fd, uint64_t size, uint64_t blockAt, PKG_DIGEST_T* value, PKG_SIG_RESULT_S* result) {
    PKG_PackageDigest digest(blockAt);
    uint32_t crc = PKG_CRC_INIT;
    uint64_t offset = 0;
    const PKG_SCAN_READER_S readers[] = {
        {0,
         [&](const uint8_t* data, size_t length) {
             digest.Update(offset, data, length);
             offset += length;
         }},
        {PKG_CRC_OFFSET, [&crc](const uint8_t* data, size_t length) { crc = FUNC_CountCrc(data, length, crc); }},
    };
    switch (PKG_ScanFile(fd, readers)) {
    case PKG_SCAN_DONE:
        break;
    case PKG_SCAN_NO_MEMORY:
        result->eStatus = PKG_SIG_UNREADABLE;
        result->strReason = "no memory for the read buffer";
        return false;
    case PKG_SCAN_SEEK_FAILED:
    case PKG_SCAN_READ_FAILED:
        result->eStatus = PKG_SIG_UNREADABLE;
        result->strReason = std::strerror(errno);
        return false;
    }
    if (offset != size || !digest.Final(value)) {
        result->eStatus = PKG_SIG_UNREADABLE;
        result->strReason = "the file changed while it was read";
        return false;
    }
    result->bCrcCounted = true;
    result->uiCrc = crc;
    return true;
}

// The digest of the covered bytes and the package checksum: taken from what this process
// noted for the unchanged file at path (a copy it made, a file it checked), else counted in
// one read and noted.
bool CountPackage(int fd, const char* path, uint64_t size, uint64_t blockAt, PKG_DIGEST_T* value,
                  PKG_SIG_RESULT_S* result) {
    PKG_COUNTED_S noted;
    if (path != nullptr && PKG_FindCounted(fd, path, &noted) && noted.bDigest && noted.ullCovered == blockAt) {
        *value = noted.digest;
        result->bCrcCounted = true;
        result->uiCrc = noted.uiCrc;
        return true;
    }
    if (!DigestPackage(fd, size, blockAt, value, result)) {
        return false;
    }
    if (path != nullptr) {
        noted = PKG_COUNTED_S{result->uiCrc, true, blockAt, *value};
        PKG_NoteCounted(fd, path, noted);
    }
    return true;
}

PKG_SIG_RESULT_S CheckSignatureOf(int fd, const char* path, std::span<const PKG_PUBLIC_KEY_S> keys) {
    PKG_SIG_RESULT_S result;
    uint64_t size = 0;
    uint64_t blockAt = 0;
    PKG_SIGNATURE_BLOCK_S block;
    if (!ReadBlock(fd, &result, &size, &blockAt, &block)) {
        return result;
    }
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const PKG_PUBLIC_KEY_S& candidate) { return candidate.id == block.keyId; });
    if (key == keys.end()) {
        result.eStatus = PKG_SIG_OTHER_KEY;
        result.strReason = "signed by key " + PKG_ShortKeyId(block.keyId);
        return result;
    }
    PKG_DIGEST_T value{};
    if (!CountPackage(fd, path, size, blockAt, &value, &result)) {
        return result;
    }
    if (!VerifyMessage(*key, PKG_SignedMessage(block.header, value), block.signature)) {
        result.eStatus = PKG_SIG_DAMAGED;
        result.strReason = "the bytes do not match the signature of key " + PKG_ShortKeyId(block.keyId);
        return result;
    }
    result.eStatus = PKG_SIG_GOOD;
    result.strReason.clear();
    return result;
}

}  // namespace

PKG_SIG_RESULT_S PKG_CheckSignature(int fd, std::span<const PKG_PUBLIC_KEY_S> keys) {
    return CheckSignatureOf(fd, nullptr, keys);
}

PKG_SIG_RESULT_S PKG_CheckPackageSignature(int fd, const char* path, std::span<const PKG_PUBLIC_KEY_S> keys) {
    return CheckSignatureOf(fd, path, keys);
}

bool PKG_HeadIsCanonical(const uint8_t* head, uint32_t crc, std::string* why) {
    const size_t window = PKG_CrcSumWindow(head, PKG_HEAD_LEN);
    if (window >= PKG_HEAD_LEN) {
        return Fail(why, "the head has no checksum field");
    }
    const std::string text = std::to_string(static_cast<int32_t>(crc));
    const size_t end = window + text.size();
    const bool same = end < PKG_HEAD_LEN && std::memcmp(head + window, text.data(), text.size()) == 0 &&
                      std::all_of(head + end, head + PKG_HEAD_LEN, [](uint8_t byte) { return byte == 0; });
    if (!same) {
        return Fail(why, "its head is not in its one form: after the third \"$\" the checksum " + text +
                             " and nothing but NUL bytes");
    }
    return true;
}

bool PKG_CheckCanonicalHead(int fd, uint32_t crc, std::string* why) {
    uint8_t head[PKG_HEAD_LEN] = {};
    if (!SYS_ReadFullAt(fd, head, sizeof head, 0).Whole(sizeof head)) {
        return Fail(why, "its head cannot be read");
    }
    return PKG_HeadIsCanonical(head, crc, why);
}

bool PKG_ParsePublicKey(std::string_view pem, PKG_PUBLIC_KEY_S* key, std::string* error) {
    PKG_PrepareCrypto();
    // The BIO reads the caller's bytes in place without copying them, so pem must outlive it.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pkey) {
        // A private key serves as well: its public half is what is trusted.
        bio.reset(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        // Needs the fresh BIO, because the first attempt has already consumed the text of the old
        // one.
        pkey.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    if (!pkey) {
        return Fail(error, "no PEM key");
    }
    if (!RawPublicKey(pkey.get(), key)) {
        return Fail(error, "not an Ed25519 key");
    }
    return true;
}

namespace {
// Far more than any key file: the read of one stops there.
constexpr size_t kKeyFileLimit = size_t{1} << 20;
}  // namespace

PKG_SIGNING_KEY_T PKG_LoadSigningKey(const std::string& path, std::string* error) {
    PKG_PrepareCrypto();
    const UniqueFd in(SYS_Open(path, O_RDONLY));
    if (!in) {
        Fail(error, path + ": " + std::strerror(errno));
        return nullptr;
    }
    // What cannot be read (a folder) reads as no key.
    std::string pem;
    (void)SYS_ReadAll(in.get(), kKeyFileLimit, &pem);
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PKG_SIGNING_KEY_T key(new PKG_SIGNING_KEY_S);
    key->pkey.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key->pkey) {
        // A key kept under a passphrase is read with the one asked for on the terminal (or
        // read from standard input where there is none).
        const bool encrypted = pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
                               pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
        Fail(error, path + (encrypted ? ": wrong passphrase for this passphrase-protected key (or none given)"
                                      : ": no PEM private key"));
        return nullptr;
    }
    if (!RawPublicKey(key->pkey.get(), &key->pub)) {
        Fail(error, path + ": not an Ed25519 key (make one with: openssl genpkey -algorithm ed25519)");
        return nullptr;
    }
    key->pub.strSource = path;
    return key;
}

PKG_KEY_ID_T PKG_SigningKeyId(const PKG_SIGNING_KEY_S& key) { return key.pub.id; }

// Returns false with the head unchanged when there is no crcSum field or the new text would leave
// no closing zero byte. For a field that starts at 250, a text of 5 characters fits and one of 6
// does not.
bool PKG_RewriteCrcSum(uint8_t* head, uint32_t crc) {
    const size_t window = PKG_CrcSumWindow(head, PKG_HEAD_LEN);
    const std::string text = std::to_string(static_cast<int32_t>(crc));
    if (window >= PKG_HEAD_LEN || window + text.size() >= PKG_HEAD_LEN) {
        return false;
    }
    // Clears the old text first, as it may be longer: "42" written over "-1234567890" would
    // otherwise read "42234567890".
    std::memset(head + window, 0, PKG_HEAD_LEN - window);
    std::memcpy(head + window, text.data(), text.size());
    return true;
}

namespace {

// What signing learns of the input, step by step.
struct SignInput {
    // Borrowed from the caller, whose buffer must stay valid while the plan is made.
    const uint8_t* first;  // the first bytes of the input: head and table
    size_t firstLength;
    uint64_t fileSize;
    uint32_t count = 0;
    // Where the entries end. dataStart is this or 4096, whichever is larger, so the two differ for
    // a short table, with a gap between them.
    uint64_t oldTableEnd = 0;
    uint64_t dataStart = 0;
    uint64_t dataEnd = 0;
    uint32_t newCount = 0;
    uint64_t newDataStart = 0;
    // How far the images move towards the end of the file; 0 when the table already had room for
    // position 15.
    uint64_t shift = 0;
    uint64_t covered = 0;  // the output's bytes under the signature

    // Does no range check: the position must be below count, and ReadOldTable must have found the
    // table inside the given bytes.
    FILE_STRUCT_S Entry(uint32_t position) const {
        return PKG_DecodeEntry(first + PKG_TABLE_OFFSET + size_t{position} * PKG_ENTRY_LEN);
    }
};

// Head and table as the input holds them.
bool ReadOldTable(SignInput* in, std::string* error) {
    if (in->fileSize < PKG_CRC_OFFSET || in->firstLength < PKG_CRC_OFFSET) {
        return Fail(error, "shorter than the 4096 bytes of head and table");
    }
    if (PKG_CrcSumWindow(in->first, PKG_HEAD_LEN) >= PKG_HEAD_LEN) {
        return Fail(error, "the head has no crcSum field");
    }
    in->count = COM_GetLe32(in->first + PKG_COUNT_OFFSET);
    if (in->count == 0) {
        return Fail(error, "count is 0");
    }
    in->oldTableEnd = PKG_TABLE_OFFSET + uint64_t{in->count} * PKG_ENTRY_LEN;
    in->dataStart = std::max<uint64_t>(PKG_CRC_OFFSET, in->oldTableEnd);
    if (in->dataStart > in->fileSize || in->dataStart > in->firstLength) {
        return Fail(error, "the table of " + std::to_string(in->count) + " entries runs past the end of the file");
    }
    return true;
}

// The end of the images: before an earlier signature, which is replaced.
bool FindDataEnd(SignInput* in, std::string* error) {
    in->dataEnd = in->fileSize;
    if (in->count <= PKG_SIGNATURE_POSITION) {
        return true;
    }
    // Position 15 may be replaced in two cases: it holds a signature that ends the file, whose
    // block is then left out, or it is an unsigned entry of length 0. Anything else there might be
    // an image, so signing is refused rather than losing it.
    const FILE_STRUCT_S old = in->Entry(PKG_SIGNATURE_POSITION);
    uint64_t blockAt = 0;
    std::string reason;
    const PKG_SIG_STATUS_E found = PKG_LocateSignature(in->count, old, in->fileSize, &blockAt, &reason);
    if (found == PKG_SIG_GOOD) {
        in->dataEnd = blockAt;
    } else if (found == PKG_SIG_DAMAGED || old.FileLength != 0) {
        return Fail(error, "position 15 holds " + std::to_string(old.FileLength) +
                               " bytes that are no signature of this package: no room for the signature");
    }
    return true;
}

// A table of fewer than 16 entries grows; the images move behind it.
bool PlanGrowth(SignInput* in, std::string* error) {
    in->newCount = std::max(in->count, PKG_SIGNED_MIN_COUNT);
    const uint64_t newTableEnd = PKG_TABLE_OFFSET + uint64_t{in->newCount} * PKG_ENTRY_LEN;
    in->newDataStart = std::max<uint64_t>(PKG_CRC_OFFSET, newTableEnd);
    // A data start that goes from 4096 to 4292 gives a shift of 196. With the old images ending at
    // 10000, covered becomes 4292 + 5904 = 10196, which is where the block will go.
    in->shift = in->newDataStart - in->dataStart;
    // An old block can end the file and still begin before the table's end. Without this test the
    // subtraction below would wrap.
    if (in->dataEnd < in->dataStart) {
        return Fail(error, "the signature block lies inside the table");
    }
    in->covered = in->newDataStart + (in->dataEnd - in->dataStart);
    // With this limit kept, the 32-bit casts of the shifted offsets and of covered in BuildPrefix
    // lose nothing.
    if (in->covered + PKG_SIGNATURE_BLOCK_LEN > UINT32_MAX) {
        return Fail(error, "the signed package would be larger than 4 GiB: offsets are 32-bit");
    }
    return true;
}

// The output's head and table: the entries moved by the shift, the signature's entry at
// position 15.
bool BuildPrefix(const SignInput& in, std::vector<uint8_t>* prefix, std::string* error) {
    prefix->assign(static_cast<size_t>(in.newDataStart), 0);
    std::memcpy(prefix->data(), in.first, static_cast<size_t>(in.shift == 0 ? in.dataStart : in.oldTableEnd));
    COM_PutLe32(prefix->data() + PKG_COUNT_OFFSET, in.newCount);
    for (uint32_t i = 0; i < in.count; ++i) {
        FILE_STRUCT_S entry = in.Entry(i);
        if (i == PKG_SIGNATURE_POSITION || entry.FileLength == 0) {
            continue;
        }
        if (entry.FileOffset < in.dataStart || uint64_t{entry.FileOffset} + entry.FileLength > in.dataEnd) {
            return Fail(error, "entry " + std::to_string(i) + " (offset " + std::to_string(entry.FileOffset) +
                                   ", length " + std::to_string(entry.FileLength) +
                                   ") lies outside the package's images: fix the package first");
        }
        if (in.shift != 0) {
            entry.FileOffset = static_cast<uint32_t>(entry.FileOffset + in.shift);
            uint8_t* bytes = prefix->data() + PKG_TABLE_OFFSET + size_t{i} * PKG_ENTRY_LEN;
            COM_PutLe32(bytes + 132, entry.FileOffset);
        }
    }
    FILE_STRUCT_S signature{};
    std::memcpy(signature.FileName, PKG_SIGNATURE_NAME, sizeof PKG_SIGNATURE_NAME);
    signature.FileLength = PKG_SIGNATURE_BLOCK_LEN;
    signature.FileOffset = static_cast<uint32_t>(in.covered);
    PKG_EncodeEntry(signature, prefix->data() + PKG_TABLE_OFFSET + size_t{PKG_SIGNATURE_POSITION} * PKG_ENTRY_LEN);
    return true;
}

}  // namespace

// The steps must run in this order, as each uses what the one before put into the SignInput. The
// prefix still carries the old crcSum text, so the caller has to rewrite it once the whole output
// is known. On failure the plan's numbers are not set, though the prefix may already be filled.
bool PKG_PlanSigning(const uint8_t* first, size_t firstLength, uint64_t fileSize, PKG_SIGN_PLAN_S* plan,
                     std::string* error) {
    SignInput in{first, firstLength, fileSize};
    if (!ReadOldTable(&in, error) || !FindDataEnd(&in, error) || !PlanGrowth(&in, error) ||
        !BuildPrefix(in, &plan->prefix, error)) {
        return false;
    }
    plan->uiOldCount = in.count;
    plan->uiNewCount = in.newCount;
    plan->ullDataStart = in.dataStart;
    plan->ullDataEnd = in.dataEnd;
    plan->ullShift = in.shift;
    return true;
}

std::array<uint8_t, PKG_SIGNATURE_BLOCK_LEN> PKG_MakeSignatureBlock(const PKG_SIGNING_KEY_S& key, uint64_t covered,
                                                                    const PKG_DIGEST_T& digest, bool* ok) {
    std::array<uint8_t, PKG_SIGNATURE_BLOCK_LEN> block{};
    std::memcpy(block.data(), PKG_SIGNATURE_MAGIC, 8);
    COM_PutLe32(block.data() + 8, PKG_SIGNATURE_ALG_ED25519_SHA256);
    COM_PutLe32(block.data() + 12, PKG_SIGNATURE_BLOCK_LEN);
    PutLe64(block.data() + 16, covered);
    std::memcpy(block.data() + 24, key.pub.id.data(), PKG_KEY_ID_LEN);
    const std::vector<uint8_t> message =
        PKG_SignedMessage(std::span<const uint8_t>(block.data(), PKG_SIGNATURE_HEADER_LEN), digest);
    MdCtx ctx(EVP_MD_CTX_new());
    size_t length = PKG_SIGNATURE_LEN;
    *ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.pkey.get()) == 1 &&
          EVP_DigestSign(ctx.get(), block.data() + PKG_SIGNATURE_HEADER_LEN, &length, message.data(),
                         message.size()) == 1 &&
          length == PKG_SIGNATURE_LEN;
    return block;
}

// Builds the signed package in a separate buffer and replaces *package at the very end, so a
// failure leaves the input as it was.
int PKG_SignBuffer(std::vector<uint8_t>* package, const PKG_SIGNING_KEY_S& key, std::string* error) {
    PKG_SIGN_PLAN_S plan;
    // The whole package is in memory, so it serves both as the first bytes and as the file size.
    if (!PKG_PlanSigning(package->data(), package->size(), package->size(), &plan, error)) {
        return -1;
    }
    std::vector<uint8_t> out = std::move(plan.prefix);
    out.insert(out.end(), package->begin() + static_cast<ptrdiff_t>(plan.ullDataStart),
               package->begin() + static_cast<ptrdiff_t>(plan.ullDataEnd));
    PKG_PackageDigest digest(out.size());
    digest.Update(0, out.data(), out.size());
    PKG_DIGEST_T value{};
    bool ok = digest.Final(&value);
    const auto block = PKG_MakeSignatureBlock(key, out.size(), value, &ok);
    if (!ok) {
        Fail(error, "libcrypto could not sign");
        return -1;
    }
    out.insert(out.end(), block.begin(), block.end());
    // Counted after the block is appended, because the checksum runs from 4096 to the end of the
    // file. The head lies before that range, so storing the result there does not change it.
    const uint32_t crc = FUNC_CountCrc(out.data() + PKG_CRC_OFFSET, out.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    if (!PKG_RewriteCrcSum(out.data(), crc)) {
        Fail(error, "the version head has no room for the new crcSum");
        return -1;
    }
    *package = std::move(out);
    return 0;
}

// Must run before other libcrypto calls, which would set the library up with its own exit handler;
// the flag used here leaves that handler out. Key loading calls it directly and PKG_CheckSignature
// reaches it through PKG_PackageDigest. call_once makes repeated and concurrent calls harmless.
void PKG_PrepareCrypto() {
    static std::once_flag prepared;
    std::call_once(prepared, [] { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}
