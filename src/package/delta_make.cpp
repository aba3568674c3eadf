/*
 * Splits NEW into consecutive pieces, compresses each into a frame and writes frames and piece
 * records into one body. ListImages picks the images, PieceCount sizes the record area, and
 * Maker::Start places the first frame behind that area. PKG_MakeDeltaBody then walks up through
 * NEW, sending gaps to Whole and images to AddImage; both end in Append, which writes the frame
 * and adds its record. The records go to offset 0 last, because they hold offsets, lengths and
 * digests known only once the frames exist. PKG_DeltaPackageDesc describes the package that
 * carries the finished body.
 */
#include "package/delta_make.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "package/entry_place.h"
#include "package/sha256.h"
#include "platform/sys_io.h"

namespace {

struct FreeCCtx {
    void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, FreeCCtx>;

// An image of NEW: where its bytes lie and which table position holds it.
struct NewImage {
    uint32_t position;
    FILE_STRUCT_S entry;
};

// Turns a zstd status into a bool, so that calls can be chained with || and stop at the first
// failure, whose name lands in *error.
bool Zstd(size_t status, std::string* error) {
    if (ZSTD_isError(status)) {
        *error = std::string("zstd: ") + ZSTD_getErrorName(status);
        return false;
    }
    return true;
}

// One frame of data, made over prefix when given (patch-from: the window reaches from the
// frame's end back to the prefix's start, with zstd's long-distance matching).
bool Compress(ZSTD_CCtx* cctx, const std::vector<uint8_t>& data, const std::vector<uint8_t>* prefix, int level,
              std::vector<uint8_t>* frame, std::string* error) {
    // One context makes all frames, so the reset must come first: it drops the window and
    // long-distance settings a patch left behind. The pledged size ends up in the frame header,
    // where the rebuild compares it with the piece's length.
    if (!Zstd(ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters), error) ||
        !Zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), error) ||
        !Zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), error) ||
        !Zstd(ZSTD_CCtx_setPledgedSrcSize(cctx, data.size()), error)) {
        return false;
    }
    if (prefix != nullptr) {
        // The rebuild derives its window limit from the same function and the same two lengths; a
        // window chosen differently here could be refused there.
        const int window = static_cast<int>(PKG_DeltaWindowLog(prefix->size(), data.size()));
        if (!Zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window), error) ||
            !Zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), error) ||
            !Zstd(ZSTD_CCtx_refPrefix(cctx, prefix->data(), prefix->size()), error)) {
            return false;
        }
    }
    frame->resize(ZSTD_compressBound(data.size()));
    ZSTD_inBuffer input{data.data(), data.size(), 0};
    ZSTD_outBuffer output{frame->data(), frame->size(), 0};
    size_t left = 0;
    // With ZSTD_e_end the call returns how many bytes are still to be flushed; 0 means the frame
    // is complete. The second condition ends the loop when the output is full, as further calls
    // could make no progress.
    do {
        left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
        if (!Zstd(left, error)) {
            return false;
        }
    } while (left != 0 && output.pos < output.size);
    if (left != 0) {
        *error = "zstd: the frame does not fit its bound";
        return false;
    }
    // Append takes the vector's size as the frame's length, so the unused part of the bound must
    // go.
    frame->resize(output.pos);
    return true;
}

bool ReadBytes(PKG_PackageFile& package, uint64_t offset, uint64_t length, std::vector<uint8_t>* bytes,
               std::string* error) {
    bytes->assign(static_cast<size_t>(length), 0);
    return package.ReadAt(offset, bytes->data(), bytes->size(), error);
}

// NEW's images in file order; an entry whose bytes overlap the image before it stays in the
// bytes between images.
bool ListImages(PKG_PackageFile& package, std::vector<NewImage>* images, std::string* error) {
    for (uint32_t position = 0; position < package.EntriesInFile(); ++position) {
        const FILE_STRUCT_S entry = package.Entry(position);
        if (PKG_CheckEntryPlace(entry, package.Size()) == PKG_ENTRY_INSIDE) {
            images->push_back({position, entry});
        }
    }
    // Entry() reports no failure to the loop above, so the error is asked for afterwards;
    // otherwise an unreadable table could pass for one with fewer images.
    if (!package.ReadError().empty()) {
        *error = package.ReadError();
        return false;
    }
    std::sort(images->begin(), images->end(),
              [](const NewImage& a, const NewImage& b) { return a.entry.FileOffset < b.entry.FileOffset; });
    // Example: an image at 4096 of 1000 bytes sets end to 5096. One at 5000 is then dropped, one
    // at 5096 is kept. Of two entries with the same range one remains. The sum is taken in 64 bits
    // so that it cannot wrap.
    uint64_t end = 0;
    std::vector<NewImage> kept;
    for (const NewImage& image : *images) {
        if (image.entry.FileOffset >= end) {
            kept.push_back(image);
            end = uint64_t{image.entry.FileOffset} + image.entry.FileLength;
        }
    }
    *images = std::move(kept);
    // Each image and the gap before it is a piece, and the tail one more.
    if (images->size() * 2 + 1 > PKG_DELTA_MAX_PIECES) {
        *error = package.Path() + " holds more images than a delta carries";
        return false;
    }
    return true;
}

// Appends frames to the body after its records.
class Maker {
public:
    // Only references, the descriptor and the pointer are kept: packages, options and *delta must
    // outlive the Maker, and body stays the caller's to close.
    Maker(PKG_PackageFile& oldPackage, PKG_PackageFile& newPackage, const PKG_DELTA_OPTIONS_S& options, int body,
          PKG_DELTA_S* delta)
        : old_(oldPackage), new_(newPackage), options_(options), body_(body), delta_(delta) {}

    bool Whole(uint32_t position, uint64_t offset, uint64_t length, std::string* error) {
        PKG_DELTA_PIECE_S piece;
        piece.uiPosition = position;
        std::vector<uint8_t> frame;
        return ReadBytes(new_, offset, length, &target_, error) && Compress(cctx_.get(), target_, nullptr,
                                                                            options_.iLevel, &frame, error) &&
               Append(piece, offset, frame, error);
    }

    // A patch when OLD carries an image for the same partition and the patch is the smaller
    // frame; else the image whole.
    bool AddImage(const NewImage& image, std::string* error) {
        PROFILE_SLOT_E slot = PROFILE_SLOT_CHIP;
        const FILE_STRUCT_S oldEntry = SourceEntry(image.position, &slot);
        // Length 0 is SourceEntry's answer for "no usable source".
        if (oldEntry.FileLength == 0) {
            return Whole(image.position, image.entry.FileOffset, image.entry.FileLength, error);
        }
        std::vector<uint8_t> source;
        std::vector<uint8_t> whole;
        std::vector<uint8_t> patch;
        // Both candidates are made in full, since only their sizes can decide. target_ must still
        // hold NEW's image afterwards, because Append hashes it whichever frame wins.
        if (!ReadBytes(new_, image.entry.FileOffset, image.entry.FileLength, &target_, error) ||
            !ReadBytes(old_, oldEntry.FileOffset, oldEntry.FileLength, &source, error) ||
            !Compress(cctx_.get(), target_, nullptr, options_.iLevel, &whole, error) ||
            !Compress(cctx_.get(), target_, &source, options_.iLevel, &patch, error)) {
            return false;
        }
        PKG_DELTA_PIECE_S piece;
        piece.uiPosition = image.position;
        // Lets the rebuild look for the new image at its own place when the partition no longer
        // holds the source.
        piece.uiFlashOffset = image.entry.FlashOffset;
        // A patch ties the delta to what the device's partition holds: worth it only when it
        // saves something (a compressed kernel gives a patch hardly smaller than itself).
        if (patch.size() > whole.size() / 10 * 9) {
            // The division comes first and rounds down: for a whole frame of 1005 bytes the limit
            // is 100 * 9 = 900, so a patch of 900 is kept and one of 901 is not. The source fields
            // are still unset here, as a whole piece needs none.
            return Append(piece, image.entry.FileOffset, whole, error);
        }
        piece.uiKind = PKG_DELTA_PATCH;
        piece.uiSourceSlot = slot;
        piece.uiSourceFlashOffset = oldEntry.FlashOffset;
        piece.ullSourceLength = source.size();
        // The rebuild hashes what the partition holds and decodes the patch over it only when this
        // digest matches.
        if (!PKG_Sha256Of(source.data(), source.size(), &piece.source)) {
            *error = "SHA-256 cannot be counted (libcrypto)";
            return false;
        }
        return Append(piece, image.entry.FileOffset, patch, error);
    }

    // Frames start after the records, whose count is known once the images are listed.
    bool Start(uint32_t pieces, std::string* error) {
        // Must be given exactly the number of pieces that will be appended: with more pieces than
        // that, the records written at the end would run over the first frame.
        frameEnd_ = PKG_DELTA_HEADER_LEN + uint64_t{pieces} * PKG_DELTA_PIECE_LEN;
        if (!cctx_) {
            *error = "zstd cannot be used";
            return false;
        }
        return true;
    }

private:
    // OLD's image for the partition of NEW's position, when a partition holds it as written.
    FILE_STRUCT_S SourceEntry(uint32_t position, PROFILE_SLOT_E* slot) const {
        if (!PKG_SlotOfPosition(options_.profile, position, slot) || !PKG_DeltaSourceSlot(*slot)) {
            return FILE_STRUCT_S{};
        }
        // Looked up by slot rather than by NEW's index, so both images belong to the same
        // partition.
        const FILE_STRUCT_S entry = old_.Entry(PKG_SlotPosition(options_.profile, *slot));
        return PKG_CheckEntryPlace(entry, old_.Size()) == PKG_ENTRY_INSIDE ? entry : FILE_STRUCT_S{};
    }

    // Completes the caller's half-filled record. Length and digest come from target_, so it must
    // hold the piece's uncompressed bytes, not the frame.
    bool Append(PKG_DELTA_PIECE_S piece, uint64_t offset, const std::vector<uint8_t>& frame, std::string* error) {
        piece.ullOffset = offset;
        piece.ullLength = target_.size();
        piece.ullFrameOffset = frameEnd_;
        piece.ullFrameLength = frame.size();
        if (!PKG_Sha256Of(target_.data(), target_.size(), &piece.target)) {
            *error = "SHA-256 cannot be counted (libcrypto)";
            return false;
        }
        const SYS_TRANSFER_S written = SYS_WriteFullAt(body_, frame.data(), frame.size(), frameEnd_);
        if (!written.Whole(frame.size())) {
            *error = std::string("cannot write the delta: ") + std::strerror(written.Cause());
            return false;
        }
        // Moved on only after a full write, so no record describes a frame that failed.
        frameEnd_ += frame.size();
        delta_->pieces.push_back(piece);
        return true;
    }

    PKG_PackageFile& old_;
    PKG_PackageFile& new_;
    const PKG_DELTA_OPTIONS_S& options_;
    int body_;
    PKG_DELTA_S* delta_;
    CCtx cctx_{ZSTD_createCCtx()};
    // The current piece's uncompressed bytes, filled by Whole or AddImage and read by Append.
    std::vector<uint8_t> target_;
    // Where in the body the next frame goes; Start must set it before the first Append.
    uint64_t frameEnd_ = 0;
};

// Must count just as the walk in PKG_MakeDeltaBody cuts. Example: images at 4096 (1000 bytes) and
// 5096 (904 bytes) in a file of 7000 give 2 for gap and image, 1 for the adjoining image and 1 for
// the tail, so 4.
uint32_t PieceCount(const std::vector<NewImage>& images, uint64_t size) {
    uint32_t count = 0;
    uint64_t end = 0;
    for (const NewImage& image : images) {
        count += image.entry.FileOffset > end ? 2 : 1;
        end = uint64_t{image.entry.FileOffset} + image.entry.FileLength;
    }
    return count + (size > end ? 1 : 0);
}

}  // namespace

bool PKG_IsDeltaPackage(PKG_PackageFile& package) {
    const FILE_STRUCT_S entry = package.Entry(PKG_DELTA_POSITION);
    if (!PKG_IsDeltaEntry(entry) || PKG_CheckEntryPlace(entry, package.Size()) != PKG_ENTRY_INSIDE) {
        return false;
    }
    uint8_t magic[8] = {};
    std::string error;
    // The length is tested before the read, so a shorter entry is not read past its end. A failed
    // read counts as "not a delta" and its reason is dropped.
    return entry.FileLength >= sizeof magic && package.ReadAt(entry.FileOffset, magic, sizeof magic, &error) &&
           std::memcmp(magic, PKG_DELTA_MAGIC, sizeof magic) == 0;
}

bool PKG_MakeDeltaBody(PKG_PackageFile& oldPackage, PKG_PackageFile& newPackage, const PKG_DELTA_OPTIONS_S& options,
                       int body, PKG_DELTA_S* delta, std::string* error) {
    for (PKG_PackageFile* package : {&oldPackage, &newPackage}) {
        if (PKG_IsDeltaPackage(*package)) {
            *error = package->Path() + " is a delta package itself: a delta is made between two full packages";
            return false;
        }
    }
    std::vector<NewImage> images;
    if (!ListImages(newPackage, &images, error)) {
        return false;
    }
    *delta = PKG_DELTA_S{};
    delta->uiProfileKey = options.uiProfileKey;
    delta->ullNewSize = newPackage.Size();
    const PKG_HEAD_FIELDS_S from = oldPackage.Head();
    const PKG_HEAD_FIELDS_S to = newPackage.Head();
    delta->strFromInner = from.strInner;
    delta->strFromPub = from.strPub;
    delta->strToInner = to.strInner;
    delta->strToPub = to.strPub;
    Maker maker(oldPackage, newPackage, options, body, delta);
    if (!maker.Start(PieceCount(images, newPackage.Size()), error)) {
        return false;
    }
    uint64_t end = 0;
    for (const NewImage& image : images) {
        // The gap goes before its image because the rebuild writes pieces one after another,
        // without seeking. Adjoining images get no empty piece between them.
        if ((image.entry.FileOffset > end &&
             !maker.Whole(PKG_DELTA_NO_POSITION, end, image.entry.FileOffset - end, error)) ||
            !maker.AddImage(image, error)) {
            return false;
        }
        end = uint64_t{image.entry.FileOffset} + image.entry.FileLength;
    }
    // Without images end is still 0, and the whole file becomes this one piece.
    if (newPackage.Size() > end && !maker.Whole(PKG_DELTA_NO_POSITION, end, newPackage.Size() - end, error)) {
        return false;
    }
    const std::vector<uint8_t> records = PKG_EncodeDelta(*delta);
    const SYS_TRANSFER_S written = SYS_WriteFullAt(body, records.data(), records.size(), 0);
    if (!written.Whole(records.size())) {
        *error = std::string("cannot write the delta: ") + std::strerror(written.Cause());
        return false;
    }
    return true;
}

PKG_DESC_S PKG_DeltaPackageDesc(const PKG_DELTA_S& delta, int body, uint64_t bodyLength) {
    PKG_DESC_S desc;
    desc.strInner = delta.strToInner;
    desc.strNote = (PKG_DELTA_NOTE + delta.strFromPub).substr(0, PKG_NOTE_MAX);
    desc.strPub = delta.strToPub;
    desc.boards = {PKG_DELTA_BOARD};
    desc.uiMinCount = PKG_DELTA_MIN_COUNT;
    PKG_IMAGE_S image;
    image.uiPosition = PKG_DELTA_POSITION;
    image.strName = PKG_DELTA_NAME;
    image.ullLength = bodyLength;
    // Shared by the copies of the reader, so they continue from one position. The body is read
    // once, front to back, and its descriptor must stay open until then.
    auto offset = std::make_shared<uint64_t>(0);
    image.read = [body, offset](uint8_t* buffer, size_t length, std::string* error) {
        const SYS_TRANSFER_S got = SYS_ReadFullAt(body, buffer, length, *offset);
        if (!got.Whole(length)) {
            *error = std::string("cannot read the delta's body: ") + std::strerror(got.Cause());
            return false;
        }
        *offset += length;
        return true;
    };
    desc.images.push_back(std::move(image));
    return desc;
}
