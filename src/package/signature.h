// Signed packages: an Ed25519 signature (OpenSSL libcrypto) over a SHA-256 digest of the
// package, kept in the package itself so that one file is all there is to distribute.
//
// Where it lives. Table position 15 (PKG_SIGNATURE_POSITION) holds an entry named
// "signature" whose FileOffset and FileLength point at a 120-byte block that ends the
// file. No built-in profile reads position 15 (the highest position any of them reads is
// 14), so a device without keys, or a build that knows nothing of signatures, applies a
// signed package exactly as an unsigned one. A signed package therefore has at least 16
// table entries.
//
// What it covers. Every byte of the file in front of the block: head, compatibility list,
// count, the whole table (the signature entry included), padding and every image, except
// the crcSum text of the head: the head's bytes after its third "$" are taken as zero.
// The checksum covers the block, so crcSum can only be written after the block exists; it
// is the only field the device reads that the signature leaves out, and the checksum test
// compares it with bytes the signature does cover. The block's own header is part of the
// signed message, so no byte of the block can change either.
//
// Block layout (little-endian):
//   0   8  magic "UPDSIG01"
//   8   4  algorithm: 1 = Ed25519 over SHA-256
//   12  4  block length (120)
//   16  8  covered length: the block's own offset in the file
//   24  32 key id: SHA-256 of the signer's raw 32-byte public key
//   56  64 Ed25519 signature of: "update package signature v1\0", bytes 0..55 of this
//          block, and the 32-byte digest
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_format.h"

inline constexpr uint32_t PKG_SIGNATURE_POSITION = 15;
inline constexpr uint32_t PKG_SIGNED_MIN_COUNT = PKG_SIGNATURE_POSITION + 1;
inline constexpr size_t PKG_SIGNATURE_BLOCK_LEN = 120;
inline constexpr size_t PKG_SIGNATURE_HEADER_LEN = 56;
inline constexpr size_t PKG_SIGNATURE_LEN = 64;
inline constexpr size_t PKG_KEY_LEN = 32;     // raw Ed25519 public key
inline constexpr size_t PKG_KEY_ID_LEN = 32;  // SHA-256 of the raw public key
inline constexpr size_t PKG_DIGEST_LEN = 32;
inline constexpr char PKG_SIGNATURE_MAGIC[] = "UPDSIG01";  // 8 bytes, no NUL in the file
inline constexpr char PKG_SIGNATURE_NAME[] = "signature";  // FileName of the entry
inline constexpr uint32_t PKG_SIGNATURE_ALG_ED25519_SHA256 = 1;

using PKG_KEY_ID_T = std::array<uint8_t, PKG_KEY_ID_LEN>;
using PKG_DIGEST_T = std::array<uint8_t, PKG_DIGEST_LEN>;

// A trusted public key.
struct PKG_PUBLIC_KEY_S {
    std::array<uint8_t, PKG_KEY_LEN> raw{};
    PKG_KEY_ID_T id{};
    std::string strSource;  // where it came from (a file name, "built in")
};

// The signature block, decoded.
struct PKG_SIGNATURE_BLOCK_S {
    uint32_t uiAlgorithm = 0;
    uint32_t uiBlockLength = 0;
    uint64_t ullCovered = 0;
    PKG_KEY_ID_T keyId{};
    std::array<uint8_t, PKG_SIGNATURE_LEN> signature{};
    std::array<uint8_t, PKG_SIGNATURE_HEADER_LEN> header{};  // bytes 0..55 as stored
};

enum PKG_SIG_STATUS_E : uint32_t {
    PKG_SIG_GOOD = 0,       // signed, and the bytes match under a trusted key
    PKG_SIG_OTHER_KEY,      // signed by a key that is not among the trusted ones
    PKG_SIG_UNSIGNED,       // no signature entry at position 15
    PKG_SIG_DAMAGED,        // a signature that does not match the bytes, or a broken block
    PKG_SIG_UNREADABLE,     // the file cannot be read
};

struct PKG_SIG_RESULT_S {
    PKG_SIG_STATUS_E eStatus = PKG_SIG_UNREADABLE;
    bool bSigned = false;   // a signature block was found (its key id is in keyId)
    PKG_KEY_ID_T keyId{};
    std::string strReason;  // why damaged, unsigned or unreadable; one line
    bool bCrcCounted = false;  // the package checksum, counted in the same read
    uint32_t uiCrc = 0;
};

// The short form of a key id people read: its first 8 bytes in hex (16 characters).
std::string PKG_ShortKeyId(const PKG_KEY_ID_T& id);
std::string PKG_HexKeyId(const PKG_KEY_ID_T& id);

// Decodes a block; false when its magic is not ours.
bool PKG_DecodeSignatureBlock(const uint8_t* bytes, size_t length, PKG_SIGNATURE_BLOCK_S* block);

// Where the signature block of a package lies, judged from its count, the entry at
// position 15 and the file size: PKG_SIG_UNSIGNED (no entry), PKG_SIG_DAMAGED (an entry
// named "signature" that does not point at a block ending the file) or PKG_SIG_GOOD with
// *offset set. count and entry as the table stores them.
PKG_SIG_STATUS_E PKG_LocateSignature(uint32_t count, const FILE_STRUCT_S& entry, uint64_t fileSize,
                                     uint64_t* offset, std::string* reason);

// The digest over the covered bytes, fed in file order from offset 0 in pieces of any size.
class PKG_PackageDigest {
public:
    explicit PKG_PackageDigest(uint64_t covered);
    ~PKG_PackageDigest();
    PKG_PackageDigest(const PKG_PackageDigest&) = delete;
    PKG_PackageDigest& operator=(const PKG_PackageDigest&) = delete;
    // The bytes at [offset, offset + length) of the file; bytes past the covered length are
    // ignored. Pieces must follow each other without gaps.
    void Update(uint64_t offset, const uint8_t* data, size_t length);
    // False when fewer than the covered bytes were fed or libcrypto failed.
    bool Final(PKG_DIGEST_T* digest);

private:
    void FeedHead();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The first offset of the head that the digest takes as zero: just after its third "$",
// or 256 when the head text has no third "$".
size_t PKG_CrcSumWindow(const uint8_t* head, size_t length);

// The message the key signs: context, block header, digest.
std::vector<uint8_t> PKG_SignedMessage(std::span<const uint8_t> header, const PKG_DIGEST_T& digest);

// Checks the signature of an open package file against the trusted keys, reading the
// file once for the digest and the package checksum together (offset 4096 to the end).
// Keys empty: only whether and by whom the package is signed (PKG_SIG_OTHER_KEY for any
// signed package), without reading the images.
PKG_SIG_RESULT_S PKG_CheckSignature(int fd, std::span<const PKG_PUBLIC_KEY_S> keys);
// The same for a package the update uses, found at path: figures this process noted for
// the unchanged file (checked_file.h: its copy was the count) are taken instead of a read,
// and what a read counts is noted.
PKG_SIG_RESULT_S PKG_CheckPackageSignature(int fd, const char* path, std::span<const PKG_PUBLIC_KEY_S> keys);

// Whether the head is in the one form a signed package may have for its checksum crc: after
// its third "$" exactly the decimal text that signing writes (a signed 32-bit number, no
// plus sign, no leading zero or blank) and nothing but NUL bytes up to offset 256. The
// signature leaves these bytes out; taken only in this form, one signed package is one
// file. False with *why.
bool PKG_HeadIsCanonical(const uint8_t* head, uint32_t crc, std::string* why);
// The same, the head read from the open package.
bool PKG_CheckCanonicalHead(int fd, uint32_t crc, std::string* why);

// Keys from PEM text (a public key, or a private key whose public half is taken).
// false with *error when the text holds no Ed25519 key.
bool PKG_ParsePublicKey(std::string_view pem, PKG_PUBLIC_KEY_S* key, std::string* error);

// A private Ed25519 key for signing, read from a PEM file.
struct PKG_SIGNING_KEY_S;
struct PKG_SigningKeyDeleter {
    void operator()(PKG_SIGNING_KEY_S* key) const;
};
using PKG_SIGNING_KEY_T = std::unique_ptr<PKG_SIGNING_KEY_S, PKG_SigningKeyDeleter>;
PKG_SIGNING_KEY_T PKG_LoadSigningKey(const std::string& path, std::string* error);
// The id of the signing key's public half.
PKG_KEY_ID_T PKG_SigningKeyId(const PKG_SIGNING_KEY_S& key);

// The parts of a package the signer changes, from its first bytes (at least the head, the
// count and the table): where the images begin and by how much they move when the table
// must grow to 16 entries. Refuses a package it cannot sign without losing bytes.
struct PKG_SIGN_PLAN_S {
    uint32_t uiOldCount = 0;
    uint32_t uiNewCount = 0;
    uint64_t ullDataStart = 0;  // first byte after the table and padding in the input
    uint64_t ullDataEnd = 0;    // end of the input's data (an old signature block dropped)
    uint64_t ullShift = 0;      // what every image moves by
    std::vector<uint8_t> prefix;  // head (crcSum still old), list, count, table, padding of the output
};
bool PKG_PlanSigning(const uint8_t* first, size_t firstLength, uint64_t fileSize, PKG_SIGN_PLAN_S* plan,
                     std::string* error);

// Signs a whole package held in memory, in place: the table grows to 16 entries when it
// must (the images move behind it), an earlier signature is replaced, the block is
// appended and crcSum rewritten. 0, or -1 with *error.
[[nodiscard]] int PKG_SignBuffer(std::vector<uint8_t>* package, const PKG_SIGNING_KEY_S& key, std::string* error);

// The block for a digest of covered bytes (for writers that stream the package).
std::array<uint8_t, PKG_SIGNATURE_BLOCK_LEN> PKG_MakeSignatureBlock(const PKG_SIGNING_KEY_S& key, uint64_t covered,
                                                                    const PKG_DIGEST_T& digest, bool* ok);
// Writes crcSum of the head in place (head of 256 bytes), as a signed decimal after the
// third "$". False when the head has no third "$" or the head would not fit.
bool PKG_RewriteCrcSum(uint8_t* head, uint32_t crc);

// Sets OpenSSL up once, without the clean-up it would otherwise register for the process
// exit: the main thread ends the process while the job thread may still be checking a
// package or inside a TLS transfer, and a clean-up at that moment would pull the library's
// state from under that thread. Called before this program's first use of libcrypto, and
// before libcurl's (whose TLS is OpenSSL).
void PKG_PrepareCrypto();
