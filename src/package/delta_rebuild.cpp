#include "package/delta_rebuild.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "package/sha256.h"
#include "platform/sys_io.h"

namespace {

// The longest a zstd frame header can be.
constexpr size_t kFrameHeaderMax = 18;

struct FreeDCtx {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};
using DCtx = std::unique_ptr<ZSTD_DCtx, FreeDCtx>;

// The decoded bytes of a frame, in order; false when they cannot be taken (a failed write).
using Sink = std::function<bool(const uint8_t* data, size_t length)>;

struct Decoder {
    DCtx dctx{ZSTD_createDCtx()};
    std::vector<uint8_t> in = std::vector<uint8_t>(PKG_IO_CHUNK);
    std::vector<uint8_t> out = std::vector<uint8_t>(PKG_IO_CHUNK);
};

PKG_DELTA_REPORT_S Fault(PKG_DELTA_RESULT_E result, size_t piece, std::string reason) {
    PKG_DELTA_REPORT_S report;
    report.eResult = result;
    report.piece = piece;
    report.strReason = std::move(reason);
    return report;
}

std::string PieceText(size_t piece) { return "piece " + std::to_string(piece) + ": "; }

// The frame's first bytes name its decoded length: it must be the piece's, so zstd never
// needs more memory than the piece itself.
PKG_DELTA_RESULT_E CheckFrameHeader(int fd, uint64_t at, uint64_t frameLength, uint64_t expected, Decoder* decoder,
                                    std::string* why) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(frameLength, kFrameHeaderMax));
    const SYS_TRANSFER_S got = SYS_ReadFullAt(fd, decoder->in.data(), length, at);
    if (!got.Whole(length)) {
        *why = "cannot read the delta: " + std::string(std::strerror(got.Cause()));
        return PKG_DELTA_READ_FAILED;
    }
    const unsigned long long size = ZSTD_getFrameContentSize(decoder->in.data(), length);
    if (size != expected) {
        *why = "its frame does not declare the piece's " + std::to_string(expected) + " bytes";
        return PKG_DELTA_DAMAGED;
    }
    return PKG_DELTA_DONE;
}

// Decodes the frame at [at, at + frameLength) of fd into sink, over prefix when given. The frame
// must decode to exactly expected bytes and end exactly where its bytes end.
PKG_DELTA_RESULT_E DecodeFrame(int fd, uint64_t at, uint64_t frameLength, const std::vector<uint8_t>* prefix,
                               uint64_t expected, Decoder* decoder, const Sink& sink, std::string* why) {
    if (const PKG_DELTA_RESULT_E header = CheckFrameHeader(fd, at, frameLength, expected, decoder, why);
        header != PKG_DELTA_DONE) {
        return header;
    }
    ZSTD_DCtx* dctx = decoder->dctx.get();
    size_t status = ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
    if (!ZSTD_isError(status)) {
        // No larger window than the maker gives such a frame: memory stays bound by the piece.
        const uint64_t reach = prefix != nullptr ? prefix->size() : 0;
        status = ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax,
                                        static_cast<int>(PKG_DeltaWindowLog(reach, expected)));
    }
    if (!ZSTD_isError(status) && prefix != nullptr) {
        status = ZSTD_DCtx_refPrefix(dctx, prefix->data(), prefix->size());
    }
    if (ZSTD_isError(status)) {
        *why = std::string("zstd: ") + ZSTD_getErrorName(status);
        return PKG_DELTA_NO_LIBRARY;
    }
    ZSTD_inBuffer input{decoder->in.data(), 0, 0};
    uint64_t fed = 0;
    uint64_t produced = 0;
    bool outputFull = false;
    bool done = false;
    while (!done) {
        if (input.pos == input.size) {
            if (fed == frameLength && !outputFull) {
                break;  // the frame's bytes are spent, and zstd holds nothing more to give
            }
            const size_t length = static_cast<size_t>(std::min<uint64_t>(frameLength - fed, decoder->in.size()));
            const SYS_TRANSFER_S got = SYS_ReadFullAt(fd, decoder->in.data(), length, at + fed);
            if (!got.Whole(length)) {
                *why = "cannot read the delta: " + std::string(std::strerror(got.Cause()));
                return PKG_DELTA_READ_FAILED;
            }
            input = ZSTD_inBuffer{decoder->in.data(), length, 0};
            fed += length;
        }
        ZSTD_outBuffer output{decoder->out.data(), decoder->out.size(), 0};
        const size_t left = ZSTD_decompressStream(dctx, &output, &input);
        if (ZSTD_isError(left)) {
            *why = std::string("its frame does not decode: ") + ZSTD_getErrorName(left);
            return PKG_DELTA_DAMAGED;
        }
        outputFull = output.pos == output.size;
        produced += output.pos;
        if (produced > expected) {
            *why = "its frame gives more than the piece's " + std::to_string(expected) + " bytes";
            return PKG_DELTA_DAMAGED;
        }
        if (output.pos > 0 && !sink(decoder->out.data(), output.pos)) {
            *why = "cannot write the rebuilt package";
            return PKG_DELTA_WRITE_FAILED;
        }
        done = left == 0;
    }
    if (!done || input.pos != input.size || fed != frameLength || produced != expected) {
        *why = done ? "its frame is followed by bytes of no frame" : "its frame ends before the piece does";
        return PKG_DELTA_DAMAGED;
    }
    return PKG_DELTA_DONE;
}

// What the partition of a patch holds: the source (to decode over), the piece itself (an
// update that wrote it already), or neither.
enum class Held { Source, Piece, Neither };

struct PatchSource {
    Held held = Held::Neither;
    std::vector<uint8_t> bytes;
};

PKG_DELTA_RESULT_E ReadPatchSource(const PKG_DELTA_PIECE_S& piece, const PKG_DELTA_SOURCE_F& source,
                                   PatchSource* found, std::string* why) {
    PKG_SHA256_T digest{};
    if (!source(piece.uiSourceSlot, piece.uiSourceFlashOffset, piece.ullSourceLength, &found->bytes, why)) {
        return PKG_DELTA_SOURCE_UNREADABLE;
    }
    if (!PKG_Sha256Of(found->bytes.data(), found->bytes.size(), &digest)) {
        *why = "SHA-256 cannot be counted (libcrypto)";
        return PKG_DELTA_NO_LIBRARY;
    }
    if (digest == piece.source) {
        found->held = Held::Source;
        return PKG_DELTA_DONE;
    }
    // The new image may be there already, at its own length (and, on a NOR chip, its own place).
    if (piece.ullLength != piece.ullSourceLength || piece.uiFlashOffset != piece.uiSourceFlashOffset) {
        found->bytes.clear();
        found->bytes.shrink_to_fit();
        std::string unused;
        if (!source(piece.uiSourceSlot, piece.uiFlashOffset, piece.ullLength, &found->bytes, &unused) ||
            !PKG_Sha256Of(found->bytes.data(), found->bytes.size(), &digest)) {
            *why = "the partition does not hold the image the delta was made against";
            return PKG_DELTA_SOURCE_DIFFERS;
        }
    }
    if (digest != piece.target) {
        *why = "the partition holds neither the image the delta was made against nor the new one";
        return PKG_DELTA_SOURCE_DIFFERS;
    }
    found->held = Held::Piece;
    return PKG_DELTA_DONE;
}

// Where the pieces go: a file (out >= 0), or only through their digests (a check).
struct Target {
    int out;
    const PKG_DELTA_SOURCE_F* source;  // the patches' sources; nullptr: patches only judged
};

// How a piece was had, for the report.
enum class Had { Whole, Patched, Held };

void Count(Had had, PKG_DELTA_REPORT_S* report) {
    switch (had) {
    case Had::Whole: ++report->uiWhole; break;
    case Had::Patched: ++report->uiPatched; break;
    case Had::Held: ++report->uiHeld; break;
    }
}

// The bytes of one piece through sink: decoded, or (a patch whose partition holds the new image
// already) as read. PKG_DELTA_DONE with *had, or the fault with *why.
PKG_DELTA_RESULT_E Decode(int fd, uint64_t frameAt, const PKG_DELTA_PIECE_S& piece, const Target& target,
                          Decoder* decoder, const Sink& sink, Had* had, std::string* why) {
    if (piece.uiKind == PKG_DELTA_WHOLE) {
        *had = Had::Whole;
        return DecodeFrame(fd, frameAt, piece.ullFrameLength, nullptr, piece.ullLength, decoder, sink, why);
    }
    *had = Had::Patched;
    if (target.source == nullptr) {
        return CheckFrameHeader(fd, frameAt, piece.ullFrameLength, piece.ullLength, decoder, why);
    }
    PatchSource found;
    if (const PKG_DELTA_RESULT_E result = ReadPatchSource(piece, *target.source, &found, why);
        result != PKG_DELTA_DONE) {
        return result;
    }
    if (found.held == Held::Source) {
        return DecodeFrame(fd, frameAt, piece.ullFrameLength, &found.bytes, piece.ullLength, decoder, sink, why);
    }
    *had = Had::Held;
    *why = "cannot write the rebuilt package";
    return sink(found.bytes.data(), found.bytes.size()) ? PKG_DELTA_DONE : PKG_DELTA_WRITE_FAILED;
}

PKG_DELTA_REPORT_S Run(int fd, uint64_t bodyOffset, const PKG_DELTA_S& delta, const Target& target) {
    Decoder decoder;
    if (!decoder.dctx) {
        return Fault(PKG_DELTA_NO_LIBRARY, 0, "zstd cannot be used");
    }
    PKG_DELTA_REPORT_S report;
    for (size_t i = 0; i < delta.pieces.size(); ++i) {
        const PKG_DELTA_PIECE_S& piece = delta.pieces[i];
        PKG_Sha256 sha;
        const Sink sink = [&](const uint8_t* data, size_t length) {
            sha.Update(data, length);
            return target.out < 0 || SYS_WriteFull(target.out, data, length).Whole(length);
        };
        std::string why;
        Had had = Had::Whole;
        const PKG_DELTA_RESULT_E result =
            Decode(fd, bodyOffset + piece.ullFrameOffset, piece, target, &decoder, sink, &had, &why);
        if (result != PKG_DELTA_DONE) {
            return Fault(result, i, result == PKG_DELTA_SOURCE_DIFFERS ? why : PieceText(i) + why);
        }
        Count(had, &report);
        if (piece.uiKind == PKG_DELTA_PATCH && target.source == nullptr) {
            continue;  // judged by its frame's header alone
        }
        PKG_SHA256_T digest{};
        if (!sha.Final(&digest)) {
            return Fault(PKG_DELTA_NO_LIBRARY, i, "SHA-256 cannot be counted (libcrypto)");
        }
        if (digest != piece.target) {
            return Fault(PKG_DELTA_DAMAGED, i, PieceText(i) + "its bytes are not the ones the delta was made with");
        }
    }
    return report;
}

}  // namespace

PKG_DELTA_REPORT_S PKG_RebuildDelta(int deltaFd, uint64_t bodyOffset, const PKG_DELTA_S& delta,
                                    const PKG_DELTA_SOURCE_F& source, int out) {
    return Run(deltaFd, bodyOffset, delta, Target{out, &source});
}

PKG_DELTA_REPORT_S PKG_CheckDeltaFrames(int deltaFd, uint64_t bodyOffset, const PKG_DELTA_S& delta) {
    return Run(deltaFd, bodyOffset, delta, Target{-1, nullptr});
}
