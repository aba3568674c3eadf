// Delta packages in memory and scratch files: the records decode only when they describe a
// whole package, the maker patches what a partition holds and carries the rest whole, and the
// rebuild gives NEW byte for byte, or stops at the first piece it cannot have.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "package/delta_format.h"
#include "package/delta_make.h"
#include "package/delta_rebuild.h"
#include "package/package_writer.h"
#include "platform/unique_fd.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

const DEVICE_PROFILE_S* Profile8() {
    const DEVICE_PROFILE_S* profile = nullptr;
    EXPECT_EQ(COM_SelectDeviceProfileKey(8, &profile), 0);
    return profile;
}

// A package of profile 8 with these images (empty: not carried).
std::vector<uint8_t> Package(const std::string& pub, const std::vector<uint8_t>& kernel,
                             const std::vector<uint8_t>& program, const std::vector<uint8_t>& config,
                             const std::vector<uint8_t>& tool) {
    const DEVICE_PROFILE_S* profile = Profile8();
    PKG_DESC_S desc;
    desc.strInner = "inner-" + pub;
    desc.strPub = pub;
    desc.boards = {"NVR-N8-NAND"};
    for (const auto& [slot, bytes] : {std::pair{PROFILE_SLOT_KERNEL, kernel}, std::pair{PROFILE_SLOT_PROGRAM, program},
                                      std::pair{PROFILE_SLOT_CONFIG, config}}) {
        if (!bytes.empty()) {
            desc.images.push_back(PKG_SlotImage(profile, slot, bytes));
        }
    }
    if (!tool.empty()) {
        desc.images.push_back(PKG_UpdateToolImage(profile, tool));
    }
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_EQ(PKG_Build(desc, &out, &error), 0) << error;
    return out;
}

// A copy with runs of bytes changed every stride bytes.
std::vector<uint8_t> Changed(std::vector<uint8_t> bytes, size_t stride, uint8_t with) {
    for (size_t i = stride / 2; i + 8 < bytes.size(); i += stride) {
        std::memset(bytes.data() + i, with, 8);
    }
    return bytes;
}

struct Made {
    TempDir dir{"dl"};
    PKG_DELTA_S delta;
    UniqueFd body;
    std::vector<uint8_t> newBytes;
};

// OLD and NEW written, the body made into dir/body.
void Make(const std::vector<uint8_t>& oldBytes, const std::vector<uint8_t>& newBytes, Made* made) {
    WriteBytes(made->dir / "old.bin", oldBytes);
    WriteBytes(made->dir / "new.bin", newBytes);
    made->newBytes = newBytes;
    PKG_PackageFile oldPackage;
    PKG_PackageFile newPackage;
    std::string error;
    ASSERT_TRUE(oldPackage.Open(made->dir / "old.bin", &error)) << error;
    ASSERT_TRUE(newPackage.Open(made->dir / "new.bin", &error)) << error;
    made->body.reset(open((made->dir / "body").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    PKG_DELTA_OPTIONS_S options;
    options.profile = Profile8();
    options.iLevel = 3;
    ASSERT_TRUE(PKG_MakeDeltaBody(oldPackage, newPackage, options, made->body.get(), &made->delta, &error)) << error;
}

const PKG_DELTA_PIECE_S* PieceAt(const PKG_DELTA_S& delta, uint32_t position) {
    for (const PKG_DELTA_PIECE_S& piece : delta.pieces) {
        if (piece.uiPosition == position) {
            return &piece;
        }
    }
    return nullptr;
}

const std::vector<uint8_t> kKernel = PatternBytes(200 * 1024 + 3, 1);
const std::vector<uint8_t> kProgram = PatternBytes(300 * 1024 + 11, 2);
const std::vector<uint8_t> kConfig = PatternBytes(20 * 1024, 3);
const std::vector<uint8_t> kTool = PatternBytes(50 * 1024, 4);

TEST(DeltaMake, PatchesWhatAPartitionHoldsAndCarriesTheRestWhole) {
    const std::vector<uint8_t> oldBytes = Package("B1A21P00", kKernel, kProgram, kConfig, kTool);
    // The program changes in scattered runs; the kernel keeps only its first 3 % (its patch
    // would save too little to tie the delta to the partition); the config partition is only
    // erased on the device, so it has no source.
    std::vector<uint8_t> kernel = PatternBytes(kKernel.size(), 9);
    std::copy(kKernel.begin(), kKernel.begin() + static_cast<long>(kKernel.size() * 3 / 100), kernel.begin());
    const std::vector<uint8_t> newBytes =
        Package("B1A22P00", kernel, Changed(kProgram, 4096, 0xEE), kConfig, kTool);
    Made made;
    Make(oldBytes, newBytes, &made);
    const PKG_DELTA_S& delta = made.delta;
    EXPECT_EQ(delta.strFromPub, "B1A21P00");
    EXPECT_EQ(delta.strToInner, "inner-B1A22P00");
    EXPECT_EQ(delta.ullNewSize, newBytes.size());

    const PKG_DELTA_PIECE_S* program = PieceAt(delta, 4);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->uiKind, PKG_DELTA_PATCH);
    EXPECT_EQ(program->uiSourceSlot, PROFILE_SLOT_PROGRAM);
    EXPECT_EQ(program->ullSourceLength, kProgram.size());
    // 75 runs of 8 bytes changed: a patch of a few hundred bytes, not the 300 KiB image.
    EXPECT_LT(program->ullFrameLength, 4096u);
    for (uint32_t whole : {3u, 2u, 8u}) {  // kernel, config, update tool
        const PKG_DELTA_PIECE_S* piece = PieceAt(delta, whole);
        ASSERT_NE(piece, nullptr) << whole;
        EXPECT_EQ(piece->uiKind, PKG_DELTA_WHOLE) << whole;
    }
    // The pieces tile NEW: the bytes between images too.
    EXPECT_EQ(delta.pieces.front().ullOffset, 0u);
    EXPECT_EQ(delta.pieces.front().uiPosition, PKG_DELTA_NO_POSITION);
}

TEST(DeltaMake, RefusesADeltaAsEitherPackage) {
    Made first;
    Make(Package("B1A21P00", kKernel, {}, {}, {}), Package("B1A22P00", Changed(kKernel, 999, 1), {}, {}, {}), &first);
    const uint64_t bodyLength = static_cast<uint64_t>(lseek(first.body.get(), 0, SEEK_END));
    std::vector<uint8_t> delta;
    std::string error;
    ASSERT_EQ(PKG_Build(PKG_DeltaPackageDesc(first.delta, first.body.get(), bodyLength), &delta, &error), 0) << error;
    WriteBytes(first.dir / "delta.bin", delta);
    PKG_PackageFile deltaFile;
    PKG_PackageFile full;
    ASSERT_TRUE(deltaFile.Open(first.dir / "delta.bin", &error));
    ASSERT_TRUE(full.Open(first.dir / "new.bin", &error));
    EXPECT_TRUE(PKG_IsDeltaPackage(deltaFile));
    EXPECT_FALSE(PKG_IsDeltaPackage(full));
    PKG_DELTA_OPTIONS_S options;
    options.profile = Profile8();
    PKG_DELTA_S unused;
    UniqueFd body(open((first.dir / "body2").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_FALSE(PKG_MakeDeltaBody(full, deltaFile, options, body.get(), &unused, &error));
    EXPECT_NE(error.find("is a delta package itself"), std::string::npos) << error;
}

// The partitions of a device: slot -> what it holds; a missing slot cannot be read.
using Partitions = std::map<uint32_t, std::vector<uint8_t>>;

PKG_DELTA_SOURCE_F Reader(Partitions partitions) {
    return [partitions](uint32_t slot, uint32_t, uint64_t length, std::vector<uint8_t>* bytes, std::string* why) {
        auto found = partitions.find(slot);
        if (found == partitions.end()) {
            *why = "cannot read slot " + std::to_string(slot);
            return false;
        }
        *bytes = Slice(found->second, 0, static_cast<size_t>(length));
        bytes->resize(static_cast<size_t>(length), 0xFF);
        return true;
    };
}

struct RebuildCase {
    const char* name;
    std::function<Partitions(const std::vector<uint8_t>& oldProgram, const std::vector<uint8_t>& newProgram)> device;
    std::function<void(const Made&)> damage;  // to the body, before the rebuild
    PKG_DELTA_RESULT_E result;
    unsigned patched;
    unsigned held;
};
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class DeltaRebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(DeltaRebuild, GivesNewOrStopsAtThePiece) {
    const RebuildCase& c = GetParam();
    const std::vector<uint8_t> newProgram = Changed(kProgram, 8192, 0x11);
    const std::vector<uint8_t> newKernel = Changed(kKernel, 10000, 0x22);
    Made made;
    Make(Package("B1A21P00", kKernel, kProgram, {}, kTool), Package("B1A22P00", newKernel, newProgram, {}, kTool), &made);
    Partitions partitions = c.device(kProgram, newProgram);
    partitions.emplace(PROFILE_SLOT_KERNEL, kKernel);
    if (c.damage) {
        c.damage(made);
    }
    TempDir out{"ou"};
    UniqueFd rebuilt(open((out / "new.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const PKG_DELTA_REPORT_S report = PKG_RebuildDelta(made.body.get(), 0, made.delta, Reader(partitions), rebuilt.get());
    EXPECT_EQ(report.eResult, c.result) << report.strReason;
    if (c.result == PKG_DELTA_DONE) {
        EXPECT_TRUE(ReadBytes(out / "new.bin") == made.newBytes);
        EXPECT_EQ(report.uiPatched, c.patched);
        EXPECT_EQ(report.uiHeld, c.held);
    } else {
        // It stops at the program's piece, with the pieces before it written and that one not whole.
        const PKG_DELTA_PIECE_S& piece = made.delta.pieces[report.piece];
        EXPECT_EQ(piece.uiPosition, 4u) << report.strReason;
        const size_t written = ReadBytes(out / "new.bin").size();
        EXPECT_GE(written, piece.ullOffset);
        EXPECT_LE(written, piece.ullOffset + piece.ullLength);
    }
}

// Flips a byte of the program's frame.
void DamageProgramFrame(const Made& made) {
    const PKG_DELTA_PIECE_S* program = PieceAt(made.delta, 4);
    const off_t at = static_cast<off_t>(program->ullFrameOffset + program->ullFrameLength / 2);
    uint8_t byte = 0;
    ASSERT_EQ(pread(made.body.get(), &byte, 1, at), 1);
    byte ^= 0x40;
    ASSERT_EQ(pwrite(made.body.get(), &byte, 1, at), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeltaRebuild,
    ::testing::Values(
        RebuildCase{"holding_the_source",
                    [](const auto& oldProgram, const auto&) { return Partitions{{PROFILE_SLOT_PROGRAM, oldProgram}}; },
                    nullptr, PKG_DELTA_DONE, 2, 0},
        // An update cut short after the program was written: the partition holds the new image.
        RebuildCase{"holding_the_new_image_already",
                    [](const auto&, const auto& newProgram) { return Partitions{{PROFILE_SLOT_PROGRAM, newProgram}}; },
                    nullptr, PKG_DELTA_DONE, 1, 1},
        RebuildCase{"holding_another_image",
                    [](const auto& oldProgram, const auto&) {
                        return Partitions{{PROFILE_SLOT_PROGRAM, Changed(oldProgram, 50000, 0x33)}};
                    },
                    nullptr, PKG_DELTA_SOURCE_DIFFERS, 0, 0},
        RebuildCase{"partition_unreadable", [](const auto&, const auto&) { return Partitions{}; }, nullptr,
                    PKG_DELTA_SOURCE_UNREADABLE, 0, 0},
        RebuildCase{"frame_damaged",
                    [](const auto& oldProgram, const auto&) { return Partitions{{PROFILE_SLOT_PROGRAM, oldProgram}}; },
                    DamageProgramFrame, PKG_DELTA_DAMAGED, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DeltaRebuild, AFullTmpIsAFailedWriteNotADamagedDelta) {
    Made made;
    Make(Package("B1A21P00", kKernel, {}, {}, {}), Package("B1A22P00", Changed(kKernel, 5000, 3), {}, {}, {}), &made);
    UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    const PKG_DELTA_REPORT_S report =
        PKG_RebuildDelta(made.body.get(), 0, made.delta, Reader({{PROFILE_SLOT_KERNEL, kKernel}}), full.get());
    EXPECT_EQ(report.eResult, PKG_DELTA_WRITE_FAILED) << report.strReason;
}

// Records that still tile NEW but give a piece another length than its frame declares: the
// frame is refused before zstd takes memory for it.
TEST(DeltaRebuild, AFrameMustDeclareItsPiecesLength) {
    Made made;
    Make(Package("B1A21P00", kKernel, kProgram, {}, {}),
         Package("B1A22P00", Changed(kKernel, 9000, 1), Changed(kProgram, 9000, 2), {}, {}), &made);
    PKG_DELTA_S delta = made.delta;
    ASSERT_GE(delta.pieces.size(), 3u);
    delta.pieces[1].ullLength -= 1;
    delta.pieces[2].ullOffset -= 1;
    delta.pieces[2].ullLength += 1;
    TempDir out{"ou"};
    UniqueFd rebuilt(open((out / "new.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const PKG_DELTA_REPORT_S report = PKG_RebuildDelta(
        made.body.get(), 0, delta, Reader({{PROFILE_SLOT_KERNEL, kKernel}, {PROFILE_SLOT_PROGRAM, kProgram}}),
        rebuilt.get());
    EXPECT_EQ(report.eResult, PKG_DELTA_DAMAGED);
    EXPECT_EQ(report.piece, 1u);
    EXPECT_NE(report.strReason.find("its frame does not declare the piece's"), std::string::npos) << report.strReason;
}

TEST(DeltaFrames, WholePiecesAreCheckedWithoutTheSources) {
    Made made;
    Make(Package("B1A21P00", kKernel, kProgram, {}, kTool),
         Package("B1A22P00", Changed(kKernel, 7777, 5), Changed(kProgram, 7777, 6), {}, kTool), &made);
    PKG_DELTA_REPORT_S report = PKG_CheckDeltaFrames(made.body.get(), 0, made.delta);
    EXPECT_EQ(report.eResult, PKG_DELTA_DONE) << report.strReason;
    EXPECT_EQ(report.uiPatched, 2u);
    // A byte of the update tool's frame changed: its digest no longer holds.
    const PKG_DELTA_PIECE_S* tool = PieceAt(made.delta, 8);
    ASSERT_NE(tool, nullptr);
    const off_t at = static_cast<off_t>(tool->ullFrameOffset + tool->ullFrameLength - 6);
    uint8_t byte = 0;
    ASSERT_EQ(pread(made.body.get(), &byte, 1, at), 1);
    byte ^= 1;
    ASSERT_EQ(pwrite(made.body.get(), &byte, 1, at), 1);
    report = PKG_CheckDeltaFrames(made.body.get(), 0, made.delta);
    EXPECT_EQ(report.eResult, PKG_DELTA_DAMAGED) << report.strReason;
    EXPECT_EQ(made.delta.pieces[report.piece].uiPosition, 8u);
}

// The records of a small delta: a whole head piece and a patch of the kernel.
PKG_DELTA_S TwoPieces() {
    PKG_DELTA_S delta;
    delta.strFromPub = "B1A21P00";
    delta.ullNewSize = 5000;
    PKG_DELTA_PIECE_S head;
    head.ullLength = 4096;
    head.ullFrameOffset = PKG_DELTA_HEADER_LEN + 2 * PKG_DELTA_PIECE_LEN;
    head.ullFrameLength = 40;
    PKG_DELTA_PIECE_S kernel;
    kernel.uiKind = PKG_DELTA_PATCH;
    kernel.uiPosition = 3;
    kernel.ullOffset = 4096;
    kernel.ullLength = 904;
    kernel.ullFrameOffset = head.ullFrameOffset + 40;
    kernel.ullFrameLength = 60;
    kernel.uiSourceSlot = PROFILE_SLOT_KERNEL;
    kernel.ullSourceLength = 900;
    delta.pieces = {head, kernel};
    return delta;
}

constexpr uint64_t kTwoPiecesBody = PKG_DELTA_HEADER_LEN + 2 * PKG_DELTA_PIECE_LEN + 100;

struct RecordCase {
    const char* name;
    std::function<void(PKG_DELTA_S*)> change;            // to the records before encoding
    std::function<void(std::vector<uint8_t>*)> corrupt;  // to the encoded bytes
    uint64_t bodyLength;
    const char* why;  // "" when the records decode
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class DeltaRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DeltaRecords, DecodeOnlyWhenTheyDescribeAWholePackage) {
    const RecordCase& c = GetParam();
    PKG_DELTA_S delta = TwoPieces();
    if (c.change) {
        c.change(&delta);
    }
    std::vector<uint8_t> bytes = PKG_EncodeDelta(delta);
    if (c.corrupt) {
        c.corrupt(&bytes);
    }
    PKG_DELTA_S decoded;
    std::string why;
    const bool ok = PKG_DecodeDelta(bytes.data(), bytes.size(), c.bodyLength, &decoded, &why);
    if (*c.why == '\0') {
        ASSERT_TRUE(ok) << why;
        EXPECT_EQ(decoded.strFromPub, "B1A21P00");
        ASSERT_EQ(decoded.pieces.size(), 2u);
        EXPECT_EQ(decoded.pieces[1].uiSourceSlot, PROFILE_SLOT_KERNEL);
        EXPECT_EQ(decoded.pieces[1].ullSourceLength, 900u);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, DeltaRecords,
    ::testing::Values(
        RecordCase{"whole", nullptr, nullptr, kTwoPiecesBody, ""},
        RecordCase{"another_magic", nullptr, [](auto* b) { (*b)[7] = '2'; }, kTwoPiecesBody, "no"},
        RecordCase{"a_later_format", nullptr, [](auto* b) { (*b)[8] = 2; }, kTwoPiecesBody, "format 2"},
        RecordCase{"no_pieces", nullptr, [](auto* b) { (*b)[16] = 0; }, kTwoPiecesBody, "piece count 0"},
        RecordCase{"too_many_pieces", nullptr, [](auto* b) { (*b)[17] = 2; }, kTwoPiecesBody, "piece count 514"},
        RecordCase{"records_cut", nullptr, [](auto* b) { b->resize(b->size() - 1); }, kTwoPiecesBody, "run past"},
        RecordCase{"a_gap_in_new", [](auto* d) { d->pieces[1].ullOffset += 1; }, nullptr, kTwoPiecesBody,
                   "piece 1 does not follow"},
        RecordCase{"an_empty_piece", [](auto* d) { d->pieces[0].ullLength = 0; }, nullptr, kTwoPiecesBody,
                   "piece 0 does not follow"},
        RecordCase{"pieces_short_of_new", [](auto* d) { d->ullNewSize += 1; }, nullptr, kTwoPiecesBody,
                   "make 5000 bytes, not the 5001"},
        RecordCase{"frames_overlap", [](auto* d) { d->pieces[1].ullFrameOffset -= 1; }, nullptr, kTwoPiecesBody,
                   "piece 1 has a frame outside"},
        RecordCase{"frame_past_the_body", nullptr, nullptr, kTwoPiecesBody - 1, "piece 1 has a frame outside"},
        RecordCase{"bytes_after_the_frames", nullptr, nullptr, kTwoPiecesBody + 1, "1 bytes after its last frame"},
        RecordCase{"unknown_kind", [](auto* d) { d->pieces[0].uiKind = 3; }, nullptr, kTwoPiecesBody,
                   "piece 0 is of an unknown kind 3"},
        RecordCase{"patch_from_the_config", [](auto* d) { d->pieces[1].uiSourceSlot = PROFILE_SLOT_CONFIG; }, nullptr,
                   kTwoPiecesBody, "piece 1 is a patch of no image"},
        RecordCase{"patch_without_source", [](auto* d) { d->pieces[1].ullSourceLength = 0; }, nullptr,
                   kTwoPiecesBody, "piece 1 is a patch of no image"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DeltaWindow, ReachesFromTheTargetsEndBackToTheSourcesStart) {
    EXPECT_EQ(PKG_DeltaWindowLog(0, 1), 10u);
    EXPECT_EQ(PKG_DeltaWindowLog(512, 512), 10u);
    EXPECT_EQ(PKG_DeltaWindowLog(512, 513), 11u);
    EXPECT_EQ(PKG_DeltaWindowLog(64u << 20, 64u << 20), 27u);
    EXPECT_EQ(PKG_DeltaWindowLog(uint64_t{3} << 30, 1), PKG_DELTA_MAX_WINDOW_LOG);
}

}  // namespace
