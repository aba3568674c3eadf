// Delta packages: a package of the ordinary format that carries, in place of images, how to
// rebuild a full package (NEW) from the images a device's partitions hold (those of OLD).
// Everything here is a pure function over bytes, so the device, the package tool and a
// fuzzer share one definition; docs/delta.md tells the whole design.
//
// The envelope. Head "NEW-INNER$delta from OLD-PUB$NEW-PUB$CRCSUM"; compatibility list
// PKG_DELTA_BOARD, a name no board has, so a build that knows nothing of deltas refuses the
// file at its board check ("Board type is not compatible.") before anything is stopped or
// erased; count 17; every position a profile reads is empty; position 16 (read by no profile
// and no build) holds the entry "delta", the body below; position 15 may hold a signature of
// the whole file as for any package.
//
// The body (little-endian), read from the entry's FileOffset:
//   0    8  magic "UPDDLT01"
//   8    4  format version (1)
//   12   4  header length (576)
//   16   4  piece count N (1 to 256)
//   20   4  the profile key the delta was made for
//   24   8  size of NEW in bytes
//   32   32 reserved (0)
//   64   128 OLD's inner version, 192 128 OLD's public version,
//   320  128 NEW's inner version, 448 128 NEW's public version (texts, NUL-padded)
//   576  N piece records of 128 bytes, then the zstd frames, back to back to the body's end.
// NEW is its pieces in order: they tile NEW from offset 0 to its size. A piece record:
//   0    4  kind: 1 whole (a zstd frame of the bytes), 2 patch (a zstd frame made with the
//           source image as its prefix, zstd's patch-from)
//   4    4  NEW's table position the piece fills, or 0xFFFFFFFF for the bytes between images
//   8    8  offset in NEW        16 8  length in NEW
//   24   8  frame offset in the body   32 8  frame length
//   40   32 SHA-256 of the piece's bytes in NEW
//   72   4  patch: the profile slot whose partition holds the source
//   76   4  patch: the source's flash offset (its place on a NOR chip), from OLD's table
//   80   8  patch: the source's length
//   88   32 patch: SHA-256 of the source (OLD's image)
//   120  4  the piece's flash offset in NEW's table (where a NOR chip holds it once written)
//   124  4  reserved (0)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/package_format.h"
#include "package/sha256.h"

inline constexpr uint32_t PKG_DELTA_POSITION = 16;
inline constexpr uint32_t PKG_DELTA_MIN_COUNT = PKG_DELTA_POSITION + 1;
inline constexpr char PKG_DELTA_NAME[] = "delta";             // FileName of the body's entry
inline constexpr char PKG_DELTA_BOARD[] = "(delta package)";  // the whole compatibility list
inline constexpr char PKG_DELTA_NOTE[] = "delta from ";       // the head's note, then OLD's version
inline constexpr char PKG_DELTA_MAGIC[] = "UPDDLT01";         // 8 bytes, no NUL in the file
inline constexpr uint32_t PKG_DELTA_FORMAT = 1;
inline constexpr size_t PKG_DELTA_HEADER_LEN = 576;
inline constexpr size_t PKG_DELTA_PIECE_LEN = 128;
inline constexpr uint32_t PKG_DELTA_MAX_PIECES = 256;
inline constexpr size_t PKG_DELTA_TEXT_LEN = 128;
inline constexpr uint32_t PKG_DELTA_NO_POSITION = 0xFFFFFFFFu;
// The largest zstd window a frame may need: 1 GiB, what a 32-bit decoder can address.
inline constexpr unsigned PKG_DELTA_MAX_WINDOW_LOG = 30;

enum PKG_DELTA_KIND_E : uint32_t {
    PKG_DELTA_WHOLE = 1,  // the bytes, compressed
    PKG_DELTA_PATCH = 2,  // the bytes, compressed against the image a partition holds
};

struct PKG_DELTA_PIECE_S {
    uint32_t uiKind = PKG_DELTA_WHOLE;
    uint32_t uiPosition = PKG_DELTA_NO_POSITION;
    uint64_t ullOffset = 0;
    uint64_t ullLength = 0;
    uint64_t ullFrameOffset = 0;
    uint64_t ullFrameLength = 0;
    PKG_SHA256_T target{};
    uint32_t uiSourceSlot = 0;
    uint32_t uiSourceFlashOffset = 0;
    uint64_t ullSourceLength = 0;
    PKG_SHA256_T source{};
    uint32_t uiFlashOffset = 0;
};

struct PKG_DELTA_S {
    uint32_t uiProfileKey = DEVICE_PROFILE_KEY;
    uint64_t ullNewSize = 0;
    std::string strFromInner;
    std::string strFromPub;
    std::string strToInner;
    std::string strToPub;
    std::vector<PKG_DELTA_PIECE_S> pieces;

    // Bytes of the header and the records: where the first frame begins.
    uint64_t FramesOffset() const { return PKG_DELTA_HEADER_LEN + pieces.size() * PKG_DELTA_PIECE_LEN; }
};

// The header and the piece records, FramesOffset() bytes.
std::vector<uint8_t> PKG_EncodeDelta(const PKG_DELTA_S& delta);

// The piece count of a body whose first PKG_DELTA_HEADER_LEN bytes are given (checked: magic,
// format, header length, a count from 1 to 256); false with *why.
bool PKG_DeltaPieceCount(const uint8_t* header, size_t length, uint32_t* count, std::string* why);

// Decodes the header and the records (FramesOffset() bytes) of a body of bodyLength bytes and
// checks that they describe a whole NEW: pieces that tile it in order, frames that tile the
// rest of the body in order, known kinds, patches from a partition a package writes, lengths
// an image can have. false with *why ("piece 3 ...").
bool PKG_DecodeDelta(const uint8_t* bytes, size_t length, uint64_t bodyLength, PKG_DELTA_S* delta, std::string* why);

// The zstd window (log2 of its bytes) of a patch frame: it reaches from the end of the target
// back to the start of the source, at least 1 KiB, at most PKG_DELTA_MAX_WINDOW_LOG.
unsigned PKG_DeltaWindowLog(uint64_t sourceLength, uint64_t targetLength);

// Slots a delta may name as a source: those an update of "all" writes (kernel, program,
// ActiveX), so every device of a fleet updated that way holds OLD's image there byte for byte.
// The boot loader, the configuration partition (only erased), the slave board's and the
// tvconfig images are written only by requests of their own, or never: carried whole.
bool PKG_DeltaSourceSlot(uint32_t slot);

// The profile slot of a table position (false for the update tool, the custom package and
// positions no slot names).
bool PKG_SlotOfPosition(const DEVICE_PROFILE_S* profile, uint32_t position, PROFILE_SLOT_E* slot);

// Whether a package's table holds a delta body: the entry at position 16 is named "delta".
// Its bytes must still begin with the magic (PKG_DeltaPieceCount) for the file to be one.
bool PKG_IsDeltaEntry(const FILE_STRUCT_S& entry);
