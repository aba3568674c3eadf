// fwpack sign, and the signature as info, verify and create see it.
//
// sign streams the package into a temporary file beside its output (the images are copied
// once, feeding the digest and the checksum as they pass), which is synced and renamed over
// the output (FWPACK_AtomicFile): a failed sign leaves the old file whole.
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

#include "cli/progress.h"
#include "commands.h"
#include "fwpack/output.h"
#include "package/crc.h"
#include "platform/sys_io.h"
#include "platform/unique_fd.h"

namespace {

// "required" is only help text here: FWPACK_Sign tests for the key itself after parsing.
const CLI_COMMAND_S kSign = {
    FWPACK_PROGRAM,
    "sign",
    "PKG --key PRIVATE.pem [--out OUT]\n",
    "  signs the package with an Ed25519 key (openssl genpkey -algorithm ed25519),\n"
    "  in place or into OUT: a table of fewer than 16 entries grows (the images move\n"
    "  behind it), an earlier signature is replaced, the signature block is appended\n"
    "  and crcSum rewritten. The old file stays whole when signing fails.\n",
    {{"key", "PRIVATE.pem", "the private key that signs (required)"},
     {"out", "OUT", "the signed package goes here (default: PKG itself)"},
     CLI_QuietOption()},
};

// Fills the whole buffer or fails. A short read with no error code means the file ended before
// offset + length. The text holds only the cause, and CopySigned puts the path before it.
bool ReadAt(int fd, uint8_t* buffer, size_t length, uint64_t offset, std::string* error) {
    const SYS_TRANSFER_S got = SYS_ReadFullAt(fd, buffer, length, offset);
    if (!got.Whole(length)) {
        *error = got.error != 0 ? std::strerror(got.error) : "the file ended early";
        return false;
    }
    return true;
}

// What goes into the output, in order: written, digested, counted.
class SignedWriter {
public:
    // covered is the number of bytes the signature speaks for. It has to be known before the first
    // Put, because the digest is set up with it.
    SignedWriter(int fd, uint64_t covered) : fd_(fd), digest_(covered) {}
    // Calls must come in output order without gaps: the offset is counted here, not taken from the
    // descriptor. After a failure the digest, checksum and offset already include bytes that were
    // not written, so the writer must be given up.
    bool Put(const uint8_t* data, size_t length, std::string* error) {
        digest_.Update(offset_, data, length);
        if (offset_ + length > PKG_CRC_OFFSET) {
            // The checksum starts at PKG_CRC_OFFSET, 4096 bytes in, so a piece that straddles it
            // is cut. 5000 bytes put at offset 0 skip 4096 and count 904; a piece ending exactly
            // at 4096 counts nothing.
            const size_t skip = offset_ >= PKG_CRC_OFFSET ? 0 : static_cast<size_t>(PKG_CRC_OFFSET - offset_);
            crc_ = FUNC_CountCrc(data + skip, length - skip, crc_);
        }
        offset_ += length;
        if (const SYS_TRANSFER_S put = SYS_WriteFull(fd_, data, length); !put.Whole(length)) {
            *error = std::strerror(put.Cause());
            return false;
        }
        CLI_Progress::AddToCurrent(length);
        return true;
    }
    // To be called once the covered bytes have all passed through Put, and before the signature
    // block does.
    bool Digest(PKG_DIGEST_T* digest) { return digest_.Final(digest); }
    uint32_t Crc() const { return crc_; }

private:
    int fd_;
    uint64_t offset_ = 0;
    PKG_PackageDigest digest_;
    uint32_t crc_ = PKG_CRC_INIT;
};

// An empty file and a failed open both return an empty string. Only *error tells them apart, so
// the caller must pass it in empty and test it.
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

// The input's head and table (the first 4096 bytes, more for a longer table) and its size.
bool ReadHeadAndTable(int fd, const std::string& in, uint64_t* size, std::vector<uint8_t>* first,
                      std::string* error) {
    struct stat status {};
    // A failed open is caught here rather than in FWPACK_SignInto. The message uses the errno that
    // open left, so nothing that may change errno belongs between the two.
    if (fd < 0 || fstat(fd, &status) != 0) {
        *error = "cannot read " + in + ": " + std::strerror(errno);
        return false;
    }
    *size = static_cast<uint64_t>(status.st_size);
    // Signing needs a size and reads at offsets, so a pipe or a device is refused along with a
    // file that is too short.
    if (!S_ISREG(status.st_mode) || *size < PKG_CRC_OFFSET) {
        *error = in + ": not a firmware package: shorter than the 4096 bytes of head and table";
        return false;
    }
    first->assign(PKG_CRC_OFFSET, 0);
    if (!ReadAt(fd, first->data(), first->size(), 0, error)) {
        return false;
    }
    // The entry count comes from the file and may be any 32-bit value. It is widened before the
    // multiplication, which could otherwise wrap to a small table end.
    const uint64_t tableEnd = PKG_TABLE_OFFSET + uint64_t{COM_GetLe32(first->data() + PKG_COUNT_OFFSET)} * PKG_ENTRY_LEN;
    // The buffer grows only when the file is long enough for the table it claims, so a false count
    // cannot ask for more memory than the file's size. Otherwise the first 4096 bytes stand alone,
    // and PKG_PlanSigning gets both lengths to judge by.
    if (tableEnd > first->size() && tableEnd <= *size) {
        first->resize(static_cast<size_t>(tableEnd));
        // The resize kept the first 4096 bytes, so only the rest of the table is read.
        return ReadAt(fd, first->data() + PKG_CRC_OFFSET, first->size() - PKG_CRC_OFFSET, PKG_CRC_OFFSET, error);
    }
    return true;
}

// Writes through the writer; a failure names the output.
bool PutInto(SignedWriter* writer, const uint8_t* data, size_t length, const std::string& out, std::string* error) {
    if (!writer->Put(data, length, error)) {
        *error = "cannot write " + out + ": " + *error;
        return false;
    }
    return true;
}

// The new head and table, then the input's images a chunk at a time.
bool CopySigned(int fd, const PKG_SIGN_PLAN_S& plan, const std::string& in, const std::string& out,
                SignedWriter* writer, std::string* error) {
    // The prefix must go first, as its length decides where the images land. Its crcSum is not
    // final yet; RewriteHead replaces it.
    if (!PutInto(writer, plan.prefix.data(), plan.prefix.size(), out, error)) {
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[PKG_IO_CHUNK]);
    // The range is half open and counts in the input, while the writer counts in the output, so
    // the two offsets differ when the table has grown. Input bytes from ullDataEnd on are not
    // copied.
    for (uint64_t at = plan.ullDataStart; at < plan.ullDataEnd;) {
        // The last chunk is whatever remains, so a read never goes past ullDataEnd.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(PKG_IO_CHUNK, plan.ullDataEnd - at));
        if (!ReadAt(fd, buffer.get(), length, at, error)) {
            *error = "cannot read " + in + ": " + *error;
            return false;
        }
        if (!PutInto(writer, buffer.get(), length, out, error)) {
            return false;
        }
        at += length;
    }
    return true;
}

// Must follow CopySigned, since the digest is complete only when the head, table and images have
// passed through the writer.
bool AppendSignature(const PKG_SIGNING_KEY_S& key, uint64_t covered, const std::string& in, const std::string& out,
                     SignedWriter* writer, std::string* error) {
    PKG_DIGEST_T digest{};
    bool ok = writer->Digest(&digest);
    const auto block = PKG_MakeSignatureBlock(key, covered, digest, &ok);
    if (!ok) {
        *error = "libcrypto could not sign " + in;
        return false;
    }
    // Going through the writer puts the block into the checksum, although it lies behind the bytes
    // the signature covers.
    return PutInto(writer, block.data(), block.size(), out, error);
}

// The head lies outside the checksum's range: its crcSum is rewritten last.
bool RewriteHead(const PKG_SIGN_PLAN_S& plan, const std::string& in, const FWPACK_AtomicFile& target, uint32_t crc,
                 std::string* error) {
    // A copy, because the plan is const. The prefix must hold at least PKG_HEAD_LEN bytes.
    std::vector<uint8_t> head(plan.prefix.begin(), plan.prefix.begin() + PKG_HEAD_LEN);
    if (!PKG_RewriteCrcSum(head.data(), crc)) {
        *error = in + ": the version head has no room for the new crcSum";
        return false;
    }
    // pwrite writes at offset 0 without moving the file position and bypasses the writer, so the
    // digest and checksum already taken stay as they are. A short write counts as a failure.
    if (pwrite(target.Fd(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
        *error = "cannot write " + target.Path() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// The target must be freshly opened: the writer counts from 0, while its bytes go wherever the
// descriptor stands. On failure the temporary file is left partly written for the caller to
// discard, and *crc is untouched.
bool FWPACK_SignInto(const std::string& in, FWPACK_AtomicFile* target, const PKG_SIGNING_KEY_S& key, uint32_t* crc,
                     std::string* error) {
    // The input stays open under this descriptor while the output grows in a file of its own,
    // which is why signing a package in place can read and write at once.
    UniqueFd source(open(in.c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t size = 0;
    std::vector<uint8_t> first;
    if (!ReadHeadAndTable(source.get(), in, &size, &first, error)) {
        return false;
    }
    PKG_SIGN_PLAN_S plan;
    std::string reason;
    if (!PKG_PlanSigning(first.data(), first.size(), size, &plan, &reason)) {
        *error = in + ": cannot be signed: " + reason;
        return false;
    }
    // The new head and table plus the images, without the signature block. A prefix of 5000 bytes
    // and images from 4096 to 10096 give 5000 + 6000 = 11000.
    const uint64_t covered = plan.prefix.size() + (plan.ullDataEnd - plan.ullDataStart);
    SignedWriter writer(target->Fd(), covered);
    // The order is fixed: the signature needs the digest of all that was copied, and the head
    // needs the checksum, which includes the signature block. The first failure stops the chain
    // with its own message.
    if (!CopySigned(source.get(), plan, in, target->Path(), &writer, error) ||
        !AppendSignature(key, covered, in, target->Path(), &writer, error) ||
        !RewriteHead(plan, in, *target, writer.Crc(), error)) {
        return false;
    }
    *crc = writer.Crc();
    return true;
}

// Appends to *keys without clearing it and stops at the first file that fails, so the keys loaded
// before that one are still in the list when it returns false.
bool FWPACK_LoadPublicKeys(const std::vector<std::string>& paths, std::vector<PKG_PUBLIC_KEY_S>* keys,
                           std::string* error) {
    for (const std::string& path : paths) {
        std::string why;
        const std::string pem = ReadText(path, &why);
        PKG_PUBLIC_KEY_S key;
        // The text is parsed only if the file could be read; otherwise the parser's complaint
        // about an empty string would hide the real cause.
        if (!why.empty() || !PKG_ParsePublicKey(pem, &key, &why)) {
            *error = why.rfind("cannot", 0) == 0 ? why : path + ": " + why;
            return false;
        }
        // Set after parsing, which fills in the key, so that the key remembers the file it came
        // from.
        key.strSource = path;
        keys->push_back(key);
    }
    return true;
}

PKG_SIG_RESULT_S FWPACK_CheckSignature(const std::string& path, const std::vector<PKG_PUBLIC_KEY_S>& keys) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Only the reason is filled in; the status is the one a new PKG_SIG_RESULT_S starts with.
        PKG_SIG_RESULT_S result;
        result.strReason = std::strerror(errno);
        return result;
    }
    PKG_SIG_RESULT_S result = PKG_CheckSignature(fd.get(), keys);
    // As a keyed device judges it: the head's checksum text only in its one form.
    std::string why;
    // The head is looked at only for a good signature, and this can only lower the verdict to
    // damaged. The other verdicts pass through unchanged.
    if (result.eStatus == PKG_SIG_GOOD && !PKG_CheckCanonicalHead(fd.get(), result.uiCrc, &why)) {
        result.eStatus = PKG_SIG_DAMAGED;
        result.strReason = why;
    }
    return result;
}

// The switch has no default, so a compiler that checks enum switches can point out a status added
// later. An unreadable package leaves the switch for the last line.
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

// Damaged and unreadable share CLI_FAILED, so a script needs the text of FWPACK_SignatureText to
// tell them apart.
int FWPACK_SignatureStatus(const PKG_SIG_RESULT_S& result) {
    switch (result.eStatus) {
    case PKG_SIG_GOOD:
        return CLI_OK;
    case PKG_SIG_OTHER_KEY:
        return FWPACK_OTHER_KEY;
    case PKG_SIG_UNSIGNED:
        return FWPACK_UNSIGNED;
    case PKG_SIG_DAMAGED:
    case PKG_SIG_UNREADABLE:
        break;
    }
    return CLI_FAILED;
}

int FWPACK_Sign(int argc, char** argv) {
    CLI_ARGS_S args;
    int status = CLI_Parse(kSign, argc, argv, &args);
    if (status == CLI_PARSED) {
        status = CLI_CheckOperands(kSign, args, 1, 1);
    }
    if (status != CLI_PARSED) {
        return status;
    }
    const std::string keyPath = args.Value("key");
    // A missing --key and an empty value are treated alike.
    if (keyPath.empty()) {
        return CLI_UsageError(kSign, "sign wants the private key: --key PRIVATE.pem");
    }
    const std::string in = args.operands[0];
    std::string error;
    // Loaded before the output is opened, so a bad key ends the command without a temporary file
    // having been made.
    PKG_SIGNING_KEY_T key = PKG_LoadSigningKey(keyPath, &error);
    if (!key) {
        return FWPACK_Error(error);
    }
    // Declared outside the progress block because its path is printed afterwards. On an early
    // return its destructor removes the temporary file.
    FWPACK_AtomicFile out;
    uint32_t crc = 0;
    struct stat input {};
    const bool quiet = args.Has("quiet");
    {
        // The block ends the progress display before the result is printed. A failed stat only
        // gives a total of 0; the unreadable input is reported by FWPACK_SignInto.
        CLI_Progress progress(FWPACK_PROGRAM, "sign " + in, stat(in.c_str(), &input) == 0 ? input.st_size : 0, quiet);
        // Without --out the package is its own output. That is harmless to the input, because Open
        // makes a separate file and the path changes only in Commit, after signing has succeeded.
        if (!out.Open(args.Value("out", in), &error) || !FWPACK_SignInto(in, &out, *key, &crc, &error) ||
            !out.Commit(&error)) {
            return FWPACK_Error(error);
        }
    }
    if (quiet) {
        return CLI_OK;
    }
    // With "-" the package itself went to standard output, so the message goes to standard error
    // and does not mix with its bytes. For a symbolic link the path shown is the file it names.
    std::fprintf(out.Path() == "-" ? stderr : stdout, "%s: signed by key %s\n", out.Path().c_str(),
                 PKG_ShortKeyId(PKG_SigningKeyId(*key)).c_str());
    return CLI_OK;
}
