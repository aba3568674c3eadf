/*
 * Derives an Ed25519 key pair from a one-byte seed and stores both halves as PEM files, whose
 * paths travel in a TestKey. TrustKey then copies only the public half into a device root.
 * Failures to create or write a key end in a runtime_error.
 */
#include "support/keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

void WritePem(const std::string& path, EVP_PKEY* key, bool isPrivate) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    const int ok = isPrivate ? PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_PUBKEY(file, key);
    std::fclose(file);
    // The result is checked only after the file is closed, so the handle is released on failure
    // too.
    if (ok != 1) {
        throw std::runtime_error("cannot write key " + path);
    }
}

}  // namespace

TestKey WriteTestKey(const std::string& dir, const std::string& name, uint8_t seed) {
    std::array<uint8_t, 32> raw{};
    for (size_t i = 0; i < raw.size(); ++i) {
        // The cast wraps modulo 256: with seed 1 the bytes run 1, 14, 27, and i = 20 gives 261,
        // stored as 5.
        raw[i] = static_cast<uint8_t>(seed + i * 13);
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()), EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("no Ed25519 key");
    }
    std::filesystem::create_directories(dir);
    TestKey written{dir + "/" + name + ".pem", dir + "/" + name + ".pub.pem"};
    WritePem(written.privatePem, key.get(), true);
    WritePem(written.publicPem, key.get(), false);
    return written;
}

void TrustKey(const std::string& root, const TestKey& key, const std::string& name) {
    const std::string dir = root + "/etc/update/keys";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(key.publicPem, dir + "/" + name, std::filesystem::copy_options::overwrite_existing);
}
