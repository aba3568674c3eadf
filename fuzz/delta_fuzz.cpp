// A delta package's body as the device reads it: the records decode only into pieces that tile
// the package they rebuild and frames that tile the body; decoding what was encoded gives the
// same records; and the rebuild of any body over any source never writes more than the package
// the records describe, and when it ends well has written exactly that many bytes, each piece
// the bytes of its digest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "package/delta_format.h"
#include "package/delta_rebuild.h"
#include "package/sha256.h"
#include "support/fuzz_support.h"

namespace {

// The rebuild is tried where its output and sources stay small.
constexpr uint64_t kRebuildLimit = 1 << 20;

int MemoryFile(const uint8_t* data, size_t size) {
    const int fd = memfd_create("delta", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create");
    FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size), "memfd write");
    return fd;
}

bool Same(const PKG_DELTA_S& a, const PKG_DELTA_S& b) {
    if (a.uiProfileKey != b.uiProfileKey || a.ullNewSize != b.ullNewSize || a.strFromPub != b.strFromPub ||
        a.strFromInner != b.strFromInner || a.strToPub != b.strToPub || a.strToInner != b.strToInner ||
        a.pieces.size() != b.pieces.size()) {
        return false;
    }
    for (size_t i = 0; i < a.pieces.size(); ++i) {
        const PKG_DELTA_PIECE_S& x = a.pieces[i];
        const PKG_DELTA_PIECE_S& y = b.pieces[i];
        const bool patch = x.uiKind == PKG_DELTA_PATCH;
        if (x.uiKind != y.uiKind || x.uiPosition != y.uiPosition || x.ullOffset != y.ullOffset ||
            x.ullLength != y.ullLength || x.ullFrameOffset != y.ullFrameOffset ||
            x.ullFrameLength != y.ullFrameLength || x.target != y.target || x.uiFlashOffset != y.uiFlashOffset ||
            (patch && (x.uiSourceSlot != y.uiSourceSlot || x.ullSourceLength != y.ullSourceLength ||
                       x.uiSourceFlashOffset != y.uiSourceFlashOffset || x.source != y.source))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PKG_DELTA_S delta;
    std::string why;
    if (!PKG_DecodeDelta(data, size, size, &delta, &why)) {
        FUZZ_CHECK(!why.empty(), "a refusal without a reason");
        return 0;
    }
    uint64_t newEnd = 0;
    uint64_t frameEnd = delta.FramesOffset();
    for (const PKG_DELTA_PIECE_S& piece : delta.pieces) {
        FUZZ_CHECK(piece.ullOffset == newEnd && piece.ullLength > 0, "pieces tile the package");
        FUZZ_CHECK(piece.ullFrameOffset == frameEnd && piece.ullFrameLength > 0, "frames tile the body");
        FUZZ_CHECK(piece.uiKind != PKG_DELTA_PATCH || PKG_DeltaSourceSlot(piece.uiSourceSlot), "patch source");
        newEnd += piece.ullLength;
        frameEnd += piece.ullFrameLength;
    }
    FUZZ_CHECK(newEnd == delta.ullNewSize && frameEnd == size, "the ends");

    // What was decoded, encoded and decoded again, is the same.
    std::vector<uint8_t> encoded = PKG_EncodeDelta(delta);
    encoded.insert(encoded.end(), data + delta.FramesOffset(), data + size);
    PKG_DELTA_S again;
    FUZZ_CHECK(PKG_DecodeDelta(encoded.data(), encoded.size(), encoded.size(), &again, &why), "re-encoded: " + why);
    FUZZ_CHECK(Same(delta, again), "records changed by a round trip");

    bool small = delta.ullNewSize <= kRebuildLimit;
    for (const PKG_DELTA_PIECE_S& piece : delta.pieces) {
        small = small && piece.ullSourceLength <= kRebuildLimit;
    }
    if (!small) {
        return 0;
    }
    // Every source is the body's own bytes, repeated to the length asked for.
    const PKG_DELTA_SOURCE_F source = [data, size](uint32_t, uint32_t, uint64_t length, std::vector<uint8_t>* bytes,
                                                   std::string*) {
        bytes->resize(static_cast<size_t>(length));
        for (size_t i = 0; i < bytes->size(); ++i) {
            (*bytes)[i] = data[i % size];
        }
        return true;
    };
    const int body = MemoryFile(data, size);
    const int out = MemoryFile(nullptr, 0);
    const PKG_DELTA_REPORT_S report = PKG_RebuildDelta(body, 0, delta, source, out);
    const off_t written = lseek(out, 0, SEEK_END);
    FUZZ_CHECK(written >= 0 && static_cast<uint64_t>(written) <= delta.ullNewSize, "wrote past the package");
    if (report.eResult == PKG_DELTA_DONE) {
        FUZZ_CHECK(static_cast<uint64_t>(written) == delta.ullNewSize, "a rebuild that ends short");
        for (const PKG_DELTA_PIECE_S& piece : delta.pieces) {
            std::vector<uint8_t> bytes(static_cast<size_t>(piece.ullLength));
            FUZZ_CHECK(pread(out, bytes.data(), bytes.size(), static_cast<off_t>(piece.ullOffset)) ==
                           static_cast<ssize_t>(bytes.size()),
                       "read back");
            PKG_SHA256_T digest{};
            FUZZ_CHECK(PKG_Sha256Of(bytes.data(), bytes.size(), &digest) && digest == piece.target,
                       "a piece that is not its digest's");
        }
    } else {
        FUZZ_CHECK(!report.strReason.empty() && report.piece < delta.pieces.size(), "a failure without its piece");
    }
    close(body);
    close(out);
    return 0;
}
