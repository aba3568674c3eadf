// OpenSSL libcrypto's entry points as this program calls them (the package signature, the
// private CA of a download), over libcrypto loaded on first use (see platform/sys_library.h):
// a device without trusted keys never maps it for an update. Without the library every call
// fails the way OpenSSL reports a failure: no object, or 0.
//
// Compiled with hidden visibility: the definitions serve this program's own calls only and
// never stand in for OpenSSL's names towards libcurl or another library.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/sys_library.h"

namespace {

template <typename Function>
Function Entry(const char* name) {
    return reinterpret_cast<Function>(SYS_LibrarySymbol(UPDATE_CRYPTO_SONAME, name));
}

}  // namespace

// One definition per entry point: the real function when the library has it, else `failed`.
#define PKG_LAZY(result, name, failed, parameters, arguments)                  \
    result name parameters {                                                    \
        static const auto real = Entry<result(*) parameters>(#name);             \
        return real != nullptr ? real arguments : failed;                        \
    }
#define PKG_LAZY_VOID(name, parameters, arguments)                            \
    void name parameters {                                                      \
        static const auto real = Entry<void(*) parameters>(#name);               \
        if (real != nullptr) {                                                  \
            real arguments;                                                     \
        }                                                                       \
    }

extern "C" {

PKG_LAZY(int, OPENSSL_init_crypto, 0, (uint64_t options, const OPENSSL_INIT_SETTINGS* settings), (options, settings))
PKG_LAZY(EVP_MD_CTX*, EVP_MD_CTX_new, nullptr, (void), ())
PKG_LAZY_VOID(EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
PKG_LAZY(const EVP_MD*, EVP_sha256, nullptr, (void), ())
PKG_LAZY(int, EVP_DigestInit_ex, 0, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
PKG_LAZY(int, EVP_DigestUpdate, 0, (EVP_MD_CTX * ctx, const void* data, size_t count), (ctx, data, count))
PKG_LAZY(int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* size), (ctx, md, size))
PKG_LAZY(int, EVP_Digest, 0,
            (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
            (data, count, md, size, type, impl))
PKG_LAZY(EVP_PKEY*, EVP_PKEY_new_raw_public_key, nullptr,
            (int type, ENGINE* engine, const unsigned char* key, size_t length), (type, engine, key, length))
PKG_LAZY(int, EVP_PKEY_get_raw_public_key, 0, (const EVP_PKEY* pkey, unsigned char* key, size_t* length),
            (pkey, key, length))
PKG_LAZY(int, EVP_PKEY_get_base_id, 0, (const EVP_PKEY* pkey), (pkey))
PKG_LAZY_VOID(EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
PKG_LAZY(int, EVP_DigestVerifyInit, 0,
            (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* engine, EVP_PKEY* pkey),
            (ctx, pctx, type, engine, pkey))
PKG_LAZY(int, EVP_DigestVerify, 0,
            (EVP_MD_CTX * ctx, const unsigned char* signature, size_t signatureLength, const unsigned char* data,
             size_t length),
            (ctx, signature, signatureLength, data, length))
PKG_LAZY(int, EVP_DigestSignInit, 0,
            (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* engine, EVP_PKEY* pkey),
            (ctx, pctx, type, engine, pkey))
PKG_LAZY(int, EVP_DigestSign, 0,
            (EVP_MD_CTX * ctx, unsigned char* signature, size_t* signatureLength, const unsigned char* data,
             size_t length),
            (ctx, signature, signatureLength, data, length))
PKG_LAZY(BIO*, BIO_new_mem_buf, nullptr, (const void* buffer, int length), (buffer, length))
PKG_LAZY(int, BIO_free, 0, (BIO * bio), (bio))
PKG_LAZY(EVP_PKEY*, PEM_read_bio_PUBKEY, nullptr, (BIO * bio, EVP_PKEY** key, pem_password_cb* callback, void* user),
            (bio, key, callback, user))
PKG_LAZY(EVP_PKEY*, PEM_read_bio_PrivateKey, nullptr,
            (BIO * bio, EVP_PKEY** key, pem_password_cb* callback, void* user), (bio, key, callback, user))
PKG_LAZY(int, X509_STORE_load_file, 0, (X509_STORE * store, const char* file), (store, file))

}  // extern "C"
