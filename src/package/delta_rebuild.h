// Rebuilding the full package (NEW) a delta package describes: piece by piece, in order, each
// whole piece decompressed, each patch decompressed over its source image, and every piece
// checked against its SHA-256 before the next one begins. The sources come from a reader the
// caller gives: the device reads them back from its partitions, the package tool from OLD.
//
// Memory: one source and one piece at a time (zstd's window never exceeds the piece it
// decodes), plus a 256 KiB read buffer: the source and target images and a small bound.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/delta_format.h"

// The length bytes of the image that the partition of slot holds (at flashOffset on a NOR
// chip) into *bytes. false with *why ("cannot read /dev/mtd4: ...") when they cannot be read.
using PKG_DELTA_SOURCE_F = std::function<bool(uint32_t slot, uint32_t flashOffset, uint64_t length,
                                              std::vector<uint8_t>* bytes, std::string* why)>;

enum PKG_DELTA_RESULT_E {
    PKG_DELTA_DONE = 0,
    PKG_DELTA_SOURCE_DIFFERS,     // a partition holds neither the source nor the piece itself
    PKG_DELTA_SOURCE_UNREADABLE,  // the reader could not read a source
    PKG_DELTA_DAMAGED,            // the delta's bytes do not give what its records say
    PKG_DELTA_READ_FAILED,        // the delta file cannot be read
    PKG_DELTA_WRITE_FAILED,       // the rebuilt package cannot be written (a full /tmp)
    PKG_DELTA_NO_LIBRARY,         // zstd or libcrypto cannot be used
};

struct PKG_DELTA_REPORT_S {
    PKG_DELTA_RESULT_E eResult = PKG_DELTA_DONE;
    std::string strReason;     // one line, for every result but PKG_DELTA_DONE
    size_t piece = 0;          // the piece the result is about
    unsigned uiPatched = 0;    // patches decoded over their source
    unsigned uiHeld = 0;       // patches whose partition held the new image already
    unsigned uiWhole = 0;      // whole pieces
};

// Writes NEW to out (from its current position on; a plain file), reading the delta's frames
// from the file deltaFd at bodyOffset + each frame's offset. A patch whose partition already
// holds the piece itself (an update cut short after that image was written) takes the piece
// from there. Stops at the first piece that cannot be had; out then holds the pieces before.
PKG_DELTA_REPORT_S PKG_RebuildDelta(int deltaFd, uint64_t bodyOffset, const PKG_DELTA_S& delta,
                                    const PKG_DELTA_SOURCE_F& source, int out);

// Decodes every whole piece of the delta (no output) and checks it against its digest, and the
// frame header of every patch: what can be judged without the sources. PKG_DELTA_DONE or the
// first fault.
PKG_DELTA_REPORT_S PKG_CheckDeltaFrames(int deltaFd, uint64_t bodyOffset, const PKG_DELTA_S& delta);
