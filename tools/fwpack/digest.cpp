/*
 * Counts the SHA-256 of one package entry by feeding it to libcrypto in chunks of at most
 * PKG_IO_CHUNK bytes, so an image of any size needs just one buffer. The context sits in a
 * unique_ptr, which frees it on every return path. The output string is touched only after the
 * digest is final, so a failed call leaves it as it was.
 */
#include "fwpack/digest.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "package/package_format.h"
#include "package/signature.h"

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool FWPACK_EntryDigest(PKG_PackageFile& package, const FILE_STRUCT_S& entry, std::string* hex, std::string* error) {
    PKG_PrepareCrypto();
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        *error = "libcrypto cannot count SHA-256";
        return false;
    }
    std::vector<uint8_t> buffer(PKG_IO_CHUNK);
    for (uint64_t done = 0; done < entry.FileLength;) {
        // The last chunk is cut to what is left: with 10 bytes to go, length is 10.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), entry.FileLength - done));
        if (!package.Read(entry.FileOffset + done, buffer.data(), length, error)) {
            return false;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), length) != 1) {
            *error = "libcrypto cannot count SHA-256";
            return false;
        }
        done += length;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        *error = "libcrypto cannot count SHA-256";
        return false;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    hex->clear();
    for (unsigned int i = 0; i < size; ++i) {
        *hex += kHex[digest[i] >> 4];
        *hex += kHex[digest[i] & 0xF];
    }
    return true;
}
