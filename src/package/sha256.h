// SHA-256 over bytes fed in pieces (OpenSSL libcrypto), for what must be known to be the
// very bytes of an image: the images a delta package is rebuilt from and into.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using PKG_SHA256_T = std::array<uint8_t, 32>;

class PKG_Sha256 {
public:
    PKG_Sha256();
    ~PKG_Sha256();
    PKG_Sha256(const PKG_Sha256&) = delete;
    PKG_Sha256& operator=(const PKG_Sha256&) = delete;

    void Update(const uint8_t* data, size_t length);
    // False when libcrypto failed at any step (it cannot be loaded, no memory).
    bool Final(PKG_SHA256_T* digest);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest of one buffer; false when libcrypto failed.
bool PKG_Sha256Of(const uint8_t* data, size_t length, PKG_SHA256_T* digest);

// A digest in hex (64 characters). Header-only: the signature's key ids are such digests too.
inline std::string PKG_DigestHex(const PKG_SHA256_T& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}
