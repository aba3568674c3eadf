#include "package/sha256.h"

#include <openssl/evp.h>

#include "package/signature.h"

struct PKG_Sha256::Impl {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx;
    bool ok = false;
};

PKG_Sha256::PKG_Sha256() : impl_(std::make_unique<Impl>()) {
    PKG_PrepareCrypto();
    impl_->ctx.reset(EVP_MD_CTX_new());
    impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

PKG_Sha256::~PKG_Sha256() = default;

void PKG_Sha256::Update(const uint8_t* data, size_t length) {
    impl_->ok = impl_->ok && (length == 0 || EVP_DigestUpdate(impl_->ctx.get(), data, length) == 1);
}

bool PKG_Sha256::Final(PKG_SHA256_T* digest) {
    unsigned int length = 0;
    const bool ok = impl_->ok && EVP_DigestFinal_ex(impl_->ctx.get(), digest->data(), &length) == 1 &&
                    length == digest->size();
    impl_->ok = false;
    return ok;
}

bool PKG_Sha256Of(const uint8_t* data, size_t length, PKG_SHA256_T* digest) {
    PKG_Sha256 sha;
    sha.Update(data, length);
    return sha.Final(digest);
}
