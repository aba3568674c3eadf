/*
 * Converts the header and piece records of a delta body between structures and bytes, and answers
 * small questions about slots and windows. Encoding writes what it is given without checking it,
 * so the strictness lies in decoding: PKG_DecodeDelta takes the count from PKG_DeltaPieceCount,
 * then passes the records in order through DecodePiece and CheckPiece, carrying along where the
 * rebuilt package and the frames have got to. The frames themselves are neither read nor written
 * here. Nothing is shared between calls, and refusals come back as false with a text in *why.
 */
#include "package/delta_format.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t GetLe64(const uint8_t* bytes) {
    return static_cast<uint64_t>(COM_GetLe32(bytes)) | (static_cast<uint64_t>(COM_GetLe32(bytes + 4)) << 32);
}

void PutLe64(uint8_t* bytes, uint64_t value) {
    COM_PutLe32(bytes, static_cast<uint32_t>(value));
    COM_PutLe32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

// A NUL-padded text field; a text that fills it is cut one short, so a NUL always ends it.
void PutText(uint8_t* field, const std::string& text) {
    // Writes no NUL of its own: the field must already be zero, as PKG_EncodeDelta's fresh buffer
    // is. A text of 128 bytes or more keeps its first 127.
    std::memcpy(field, text.data(), std::min(text.size(), PKG_DELTA_TEXT_LEN - 1));
}

// The text in front of the field's first NUL; its last byte is never part of it (as written).
std::string GetText(const uint8_t* field) {
    // The bound keeps the search inside the field even when the bytes hold no NUL at all; such a
    // field gives 127 characters.
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, PKG_DELTA_TEXT_LEN - 1));
}

// Header offsets.
constexpr size_t kFormat = 8;
constexpr size_t kHeaderLength = 12;
constexpr size_t kPieceCount = 16;
constexpr size_t kProfileKey = 20;
constexpr size_t kNewSize = 24;
constexpr size_t kFromInner = 64;
constexpr size_t kFromPub = kFromInner + PKG_DELTA_TEXT_LEN;
constexpr size_t kToInner = kFromPub + PKG_DELTA_TEXT_LEN;
constexpr size_t kToPub = kToInner + PKG_DELTA_TEXT_LEN;
static_assert(kToPub + PKG_DELTA_TEXT_LEN == PKG_DELTA_HEADER_LEN, "the header ends with its texts");

// Expects a zeroed record of PKG_DELTA_PIECE_LEN bytes, because the source fields of a whole piece
// and the last four bytes are left as they are. The offsets must match DecodePiece one for one.
void EncodePiece(const PKG_DELTA_PIECE_S& piece, uint8_t* bytes) {
    COM_PutLe32(bytes, piece.uiKind);
    COM_PutLe32(bytes + 4, piece.uiPosition);
    PutLe64(bytes + 8, piece.ullOffset);
    PutLe64(bytes + 16, piece.ullLength);
    PutLe64(bytes + 24, piece.ullFrameOffset);
    PutLe64(bytes + 32, piece.ullFrameLength);
    std::memcpy(bytes + 40, piece.target.data(), piece.target.size());
    if (piece.uiKind == PKG_DELTA_PATCH) {
        COM_PutLe32(bytes + 72, piece.uiSourceSlot);
        COM_PutLe32(bytes + 76, piece.uiSourceFlashOffset);
        PutLe64(bytes + 80, piece.ullSourceLength);
        std::memcpy(bytes + 88, piece.source.data(), piece.source.size());
    }
    COM_PutLe32(bytes + 120, piece.uiFlashOffset);
}

// Copies the fields without judging them; CheckPiece does that next. The source fields are read
// for a whole piece too, where they carry no meaning.
PKG_DELTA_PIECE_S DecodePiece(const uint8_t* bytes) {
    PKG_DELTA_PIECE_S piece;
    piece.uiKind = COM_GetLe32(bytes);
    piece.uiPosition = COM_GetLe32(bytes + 4);
    piece.ullOffset = GetLe64(bytes + 8);
    piece.ullLength = GetLe64(bytes + 16);
    piece.ullFrameOffset = GetLe64(bytes + 24);
    piece.ullFrameLength = GetLe64(bytes + 32);
    std::memcpy(piece.target.data(), bytes + 40, piece.target.size());
    piece.uiSourceSlot = COM_GetLe32(bytes + 72);
    piece.uiSourceFlashOffset = COM_GetLe32(bytes + 76);
    piece.ullSourceLength = GetLe64(bytes + 80);
    std::memcpy(piece.source.data(), bytes + 88, piece.source.size());
    piece.uiFlashOffset = COM_GetLe32(bytes + 120);
    return piece;
}

std::string PieceFault(size_t index, const std::string& what) { return "piece " + std::to_string(index) + " " + what; }

// One piece against the ones before it: false with *why.
bool CheckPiece(const PKG_DELTA_PIECE_S& piece, size_t index, uint64_t newEnd, uint64_t frameEnd,
                uint64_t bodyLength, std::string* why) {
    if (piece.uiKind != PKG_DELTA_WHOLE && piece.uiKind != PKG_DELTA_PATCH) {
        *why = PieceFault(index, "is of an unknown kind " + std::to_string(piece.uiKind));
        return false;
    }
    // Starting exactly at newEnd rules out gaps, overlaps and reordering at once. The last test
    // keeps offset plus length from wrapping, since the caller adds them to get the next newEnd.
    if (piece.ullLength == 0 || piece.ullOffset != newEnd || piece.ullLength > UINT64_MAX - piece.ullOffset) {
        *why = PieceFault(index, "does not follow the piece before it in the rebuilt package");
        return false;
    }
    // The subtraction cannot wrap because the caller keeps frameEnd at or below bodyLength. With
    // two pieces the frames begin at 576 + 2 * 128 = 832; in a body of 1000 bytes a first frame of
    // 100 ends at 932, which leaves at most 68 for the second.
    if (piece.ullFrameLength == 0 || piece.ullFrameOffset != frameEnd ||
        piece.ullFrameLength > bodyLength - frameEnd) {
        *why = PieceFault(index, "has a frame outside the delta, or not right after the frame before it");
        return false;
    }
    if (piece.uiKind == PKG_DELTA_PATCH) {
        // An image: what a table entry can describe.
        if (piece.ullLength > UINT32_MAX || piece.ullSourceLength == 0 || piece.ullSourceLength > UINT32_MAX ||
            !PKG_DeltaSourceSlot(piece.uiSourceSlot)) {
            *why = PieceFault(index, "is a patch of no image a partition can hold");
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<uint8_t> PKG_EncodeDelta(const PKG_DELTA_S& delta) {
    // Zero filling matters: reserved bytes, text padding and the unused source fields are never
    // written afterwards.
    std::vector<uint8_t> bytes(static_cast<size_t>(delta.FramesOffset()), 0);
    std::memcpy(bytes.data(), PKG_DELTA_MAGIC, 8);
    COM_PutLe32(bytes.data() + kFormat, PKG_DELTA_FORMAT);
    COM_PutLe32(bytes.data() + kHeaderLength, PKG_DELTA_HEADER_LEN);
    COM_PutLe32(bytes.data() + kPieceCount, static_cast<uint32_t>(delta.pieces.size()));
    COM_PutLe32(bytes.data() + kProfileKey, delta.uiProfileKey);
    PutLe64(bytes.data() + kNewSize, delta.ullNewSize);
    PutText(bytes.data() + kFromInner, delta.strFromInner);
    PutText(bytes.data() + kFromPub, delta.strFromPub);
    PutText(bytes.data() + kToInner, delta.strToInner);
    PutText(bytes.data() + kToPub, delta.strToPub);
    for (size_t i = 0; i < delta.pieces.size(); ++i) {
        EncodePiece(delta.pieces[i], bytes.data() + PKG_DELTA_HEADER_LEN + i * PKG_DELTA_PIECE_LEN);
    }
    return bytes;
}

bool PKG_DeltaPieceCount(const uint8_t* header, size_t length, uint32_t* count, std::string* why) {
    // The length is tested first, so a short buffer is never compared or read further.
    if (length < PKG_DELTA_HEADER_LEN || std::memcmp(header, PKG_DELTA_MAGIC, 8) != 0) {
        *why = "its body does not begin with a delta header";
        return false;
    }
    if (COM_GetLe32(header + kFormat) != PKG_DELTA_FORMAT ||
        COM_GetLe32(header + kHeaderLength) != PKG_DELTA_HEADER_LEN) {
        *why = "it is a delta of format " + std::to_string(COM_GetLe32(header + kFormat)) +
               ", which this program does not know";
        return false;
    }
    *count = COM_GetLe32(header + kPieceCount);
    // The count has been stored by now, so a caller must not use it after false. The upper limit
    // also bounds what PKG_DecodeDelta reads and allocates: 256 pieces put the first frame at 576
    // + 256 * 128 = 33344.
    if (*count == 0 || *count > PKG_DELTA_MAX_PIECES) {
        *why = "its piece count " + std::to_string(*count) + " is not between 1 and " +
               std::to_string(PKG_DELTA_MAX_PIECES);
        return false;
    }
    return true;
}

bool PKG_DecodeDelta(const uint8_t* bytes, size_t length, uint64_t bodyLength, PKG_DELTA_S* delta, std::string* why) {
    uint32_t count = 0;
    if (!PKG_DeltaPieceCount(bytes, length, &count, why)) {
        return false;
    }
    const uint64_t framesOffset = PKG_DELTA_HEADER_LEN + uint64_t{count} * PKG_DELTA_PIECE_LEN;
    // Two different lengths: length is what the caller has in memory, bodyLength the size of the
    // whole body with its frames. The records must fit in both, and the second test gives
    // CheckPiece its starting condition that frameEnd does not exceed bodyLength.
    if (length < framesOffset || bodyLength < framesOffset) {
        *why = "its piece records run past the end of the delta";
        return false;
    }
    // Filled aside and moved out at the very end, so *delta stays untouched when a check fails.
    PKG_DELTA_S decoded;
    decoded.uiProfileKey = COM_GetLe32(bytes + kProfileKey);
    decoded.ullNewSize = GetLe64(bytes + kNewSize);
    decoded.strFromInner = GetText(bytes + kFromInner);
    decoded.strFromPub = GetText(bytes + kFromPub);
    decoded.strToInner = GetText(bytes + kToInner);
    decoded.strToPub = GetText(bytes + kToPub);
    uint64_t newEnd = 0;
    uint64_t frameEnd = framesOffset;
    for (size_t i = 0; i < count; ++i) {
        const PKG_DELTA_PIECE_S piece = DecodePiece(bytes + PKG_DELTA_HEADER_LEN + i * PKG_DELTA_PIECE_LEN);
        if (!CheckPiece(piece, i, newEnd, frameEnd, bodyLength, why)) {
            return false;
        }
        newEnd = piece.ullOffset + piece.ullLength;
        frameEnd = piece.ullFrameOffset + piece.ullFrameLength;
        decoded.pieces.push_back(piece);
    }
    // The loop proves that the pieces join up; this proves that they also reach the stated size.
    if (newEnd != decoded.ullNewSize) {
        *why = "its pieces make " + std::to_string(newEnd) + " bytes, not the " + std::to_string(decoded.ullNewSize) +
               " of the package it rebuilds";
        return false;
    }
    // Frames cannot run past the body after CheckPiece, so a difference here means surplus bytes
    // and the subtraction in the message stays positive.
    if (frameEnd != bodyLength) {
        *why = "it holds " + std::to_string(bodyLength - frameEnd) + " bytes after its last frame";
        return false;
    }
    *delta = std::move(decoded);
    return true;
}

// Finds the smallest power of two that covers source and target together. For 3,000,000 bytes each
// the reach is 6,000,000: 2^22 is 4,194,304 and too small, so the result is 23. A reach above 2^30
// still gives 30, so the window then does not span both.
unsigned PKG_DeltaWindowLog(uint64_t sourceLength, uint64_t targetLength) {
    const uint64_t reach = sourceLength + targetLength;
    unsigned log = 10;
    while (log < PKG_DELTA_MAX_WINDOW_LOG && (uint64_t{1} << log) < reach) {
        ++log;
    }
    return log;
}

bool PKG_DeltaSourceSlot(uint32_t slot) {
    return slot == PROFILE_SLOT_KERNEL || slot == PROFILE_SLOT_PROGRAM || slot == PROFILE_SLOT_ACTIVEX;
}

// Goes by way of names: the position's role is compared with the name of one slot after another,
// and the first equal one wins. *slot is written only on success.
bool PKG_SlotOfPosition(const DEVICE_PROFILE_S* profile, uint32_t position, PROFILE_SLOT_E* slot) {
    const char* role = PKG_PositionRole(profile, position);
    if (role == nullptr) {
        return false;
    }
    for (uint32_t candidate = 0; candidate < PROFILE_SLOT_BUTT; ++candidate) {
        const char* name = PKG_SlotName(static_cast<PROFILE_SLOT_E>(candidate));
        // A slot without a name is passed over, as strcmp must not be given null.
        if (name != nullptr && std::strcmp(name, role) == 0) {
            *slot = static_cast<PROFILE_SLOT_E>(candidate);
            return true;
        }
    }
    return false;
}

bool PKG_IsDeltaEntry(const FILE_STRUCT_S& entry) {
    // An entry of length 0 counts as no delta, whatever its name.
    return entry.FileLength != 0 && PKG_EntryName(entry) == PKG_DELTA_NAME;
}
