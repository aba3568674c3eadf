// fwpack sign, and the signature as info, verify and create see it.
//
// sign streams the package through a temporary file in the package's folder (the images
// are copied once, feeding the digest and the checksum as they pass), syncs it and renames it
// over the package: a failed sign leaves the old file whole.
#include "sign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "commands.h"
#include "loaded_package.h"
#include "package/crc.h"
#include "platform/unique_fd.h"

namespace {

const char kSignUsage[] =
    "usage: fwpack sign PKG --key PRIVATE.pem [--out OUT]\n"
    "  signs the package with an Ed25519 key (openssl genpkey -algorithm ed25519), in place\n"
    "  or into OUT: a table of fewer than 16 entries grows (the images move behind it), an\n"
    "  earlier signature is replaced, the signature block is appended and crcSum rewritten.\n"
    "  The old file stays whole when signing fails.\n";

bool ReadAt(int fd, uint8_t* buffer, size_t length, uint64_t offset, std::string* error) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = n == 0 ? "the file ended early" : std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t length, std::string* error) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = std::strerror(n == 0 ? EIO : errno);
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// What goes into the output, in order: written, digested, counted.
class SignedWriter {
public:
    SignedWriter(int fd, uint64_t covered) : fd_(fd), digest_(covered) {}
    bool Put(const uint8_t* data, size_t length, std::string* error) {
        digest_.Update(offset_, data, length);
        if (offset_ + length > PKG_CRC_OFFSET) {
            const size_t skip = offset_ >= PKG_CRC_OFFSET ? 0 : static_cast<size_t>(PKG_CRC_OFFSET - offset_);
            crc_ = FUNC_CountCrc(data + skip, length - skip, crc_);
        }
        offset_ += length;
        return WriteAll(fd_, data, length, error);
    }
    bool Digest(PKG_DIGEST_T* digest) { return digest_.Final(digest); }
    uint32_t Crc() const { return crc_; }

private:
    int fd_;
    uint64_t offset_ = 0;
    PKG_PackageDigest digest_;
    uint32_t crc_ = PKG_CRC_INIT;
};

bool SignFile(const std::string& in, const std::string& out, const PKG_SIGNING_KEY_S& key, std::string* error) {
    UniqueFd source(open(in.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!source || fstat(source.get(), &status) != 0) {
        *error = "cannot read " + in + ": " + std::strerror(errno);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    if (!S_ISREG(status.st_mode) || size < PKG_CRC_OFFSET) {
        *error = in + ": not a firmware package: shorter than the 4096 bytes of head and table";
        return false;
    }
    std::vector<uint8_t> first(PKG_CRC_OFFSET);
    if (!ReadAt(source.get(), first.data(), first.size(), 0, error)) {
        return false;
    }
    const uint64_t tableEnd = PKG_TABLE_OFFSET + uint64_t{PKG_GetLe32(first.data() + PKG_COUNT_OFFSET)} * PKG_ENTRY_LEN;
    if (tableEnd > first.size() && tableEnd <= size) {
        first.resize(static_cast<size_t>(tableEnd));
        if (!ReadAt(source.get(), first.data() + PKG_CRC_OFFSET, first.size() - PKG_CRC_OFFSET, PKG_CRC_OFFSET,
                    error)) {
            return false;
        }
    }
    PKG_SIGN_PLAN_S plan;
    std::string reason;
    if (!PKG_PlanSigning(first.data(), first.size(), size, &plan, &reason)) {
        *error = in + ": cannot be signed: " + reason;
        return false;
    }

    const size_t slash = out.rfind('/');
    std::string temporary = (slash == std::string::npos ? std::string() : out.substr(0, slash + 1)) + ".fwpack-XXXXXX";
    UniqueFd target(mkstemp(temporary.data()));
    if (!target) {
        *error = "cannot create a file beside " + out + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        unlink(temporary.c_str());
        *error = what;
        return false;
    };
    (void)fchmod(target.get(), status.st_mode & 0777);
    const uint64_t covered = plan.prefix.size() + (plan.ullDataEnd - plan.ullDataStart);
    SignedWriter writer(target.get(), covered);
    if (!writer.Put(plan.prefix.data(), plan.prefix.size(), error)) {
        return fail("cannot write " + out + ": " + *error);
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[PKG_IO_CHUNK]);
    for (uint64_t at = plan.ullDataStart; at < plan.ullDataEnd;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(PKG_IO_CHUNK, plan.ullDataEnd - at));
        if (!ReadAt(source.get(), buffer.get(), length, at, error)) {
            return fail("cannot read " + in + ": " + *error);
        }
        if (!writer.Put(buffer.get(), length, error)) {
            return fail("cannot write " + out + ": " + *error);
        }
        at += length;
    }
    PKG_DIGEST_T digest{};
    bool ok = writer.Digest(&digest);
    const auto block = PKG_MakeSignatureBlock(key, covered, digest, &ok);
    if (!ok) {
        return fail("libcrypto could not sign " + in);
    }
    if (!writer.Put(block.data(), block.size(), error)) {
        return fail("cannot write " + out + ": " + *error);
    }
    std::vector<uint8_t> head(plan.prefix.begin(), plan.prefix.begin() + PKG_HEAD_LEN);
    if (!PKG_RewriteCrcSum(head.data(), writer.Crc())) {
        return fail(in + ": the version head has no room for the new crcSum");
    }
    if (pwrite(target.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        fsync(target.get()) != 0 || close(target.release()) != 0) {
        return fail("cannot write " + out + ": " + std::strerror(errno));
    }
    if (rename(temporary.c_str(), out.c_str()) != 0) {
        return fail("cannot rename " + temporary + " to " + out + ": " + std::strerror(errno));
    }
    return true;
}

std::string ReadText(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool FWPACK_LoadPublicKeys(const std::vector<std::string>& paths, std::vector<PKG_PUBLIC_KEY_S>* keys,
                           std::string* error) {
    for (const std::string& path : paths) {
        std::string why;
        const std::string pem = ReadText(path, &why);
        PKG_PUBLIC_KEY_S key;
        if (!why.empty() || !PKG_ParsePublicKey(pem, &key, &why)) {
            *error = why.rfind("cannot", 0) == 0 ? why : path + ": " + why;
            return false;
        }
        key.strSource = path;
        keys->push_back(key);
    }
    return true;
}

PKG_SIG_RESULT_S FWPACK_CheckSignature(const std::string& path, const std::vector<PKG_PUBLIC_KEY_S>& keys) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        PKG_SIG_RESULT_S result;
        result.strReason = std::strerror(errno);
        return result;
    }
    return PKG_CheckSignature(fd.get(), keys);
}

std::string FWPACK_SignatureText(const PKG_SIG_RESULT_S& result) {
    switch (result.eStatus) {
    case PKG_SIG_GOOD:
        return "good, signed by key " + PKG_ShortKeyId(result.keyId);
    case PKG_SIG_OTHER_KEY:
        return "signed by key " + PKG_ShortKeyId(result.keyId);
    case PKG_SIG_UNSIGNED:
        return "unsigned";
    case PKG_SIG_DAMAGED:
        return "DAMAGED: " + result.strReason;
    case PKG_SIG_UNREADABLE:
        break;
    }
    return "cannot be read: " + result.strReason;
}

int FWPACK_SignatureStatus(const PKG_SIG_RESULT_S& result) {
    switch (result.eStatus) {
    case PKG_SIG_GOOD:
        return FWPACK_OK;
    case PKG_SIG_OTHER_KEY:
        return FWPACK_OTHER_KEY;
    case PKG_SIG_UNSIGNED:
        return FWPACK_UNSIGNED;
    case PKG_SIG_DAMAGED:
    case PKG_SIG_UNREADABLE:
        break;
    }
    return FWPACK_FAILED;
}

bool FWPACK_SignBytes(std::vector<uint8_t>* bytes, const std::string& keyPath, std::string* error) {
    PKG_SIGNING_KEY_T key = PKG_LoadSigningKey(keyPath, error);
    return key && PKG_SignBuffer(bytes, *key, error) == 0;
}

int FWPACK_Sign(int argc, char** argv) {
    CommandWords words;
    std::string error;
    if (!FWPACK_SplitWords(argc, argv, {"--key", "--out"}, {}, &words, &error)) {
        FWPACK_Error(error);
        std::fputs(kSignUsage, stderr);
        return FWPACK_USAGE;
    }
    if (words.help) {
        std::fputs(kSignUsage, stdout);
        return FWPACK_OK;
    }
    const std::string keyPath = words.Value("--key", "");
    if (words.positional.size() != 1 || keyPath.empty()) {
        std::fputs(kSignUsage, stderr);
        return FWPACK_USAGE;
    }
    const std::string in = words.positional[0];
    const std::string out = words.Value("--out", in);
    PKG_SIGNING_KEY_T key = PKG_LoadSigningKey(keyPath, &error);
    if (!key) {
        return FWPACK_Error(error);
    }
    if (!SignFile(in, out, *key, &error)) {
        return FWPACK_Error(error);
    }
    std::printf("%s: signed by key %s\n", out.c_str(), PKG_ShortKeyId(PKG_SigningKeyId(*key)).c_str());
    return FWPACK_OK;
}
