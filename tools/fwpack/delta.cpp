// fwpack delta and apply, and the delta's part of info and verify.
//
// delta writes the body into a temporary file beside OUT, wraps it into the delta package in a
// second one (signed into a third with --sign-key), proves it by rebuilding NEW from OLD with
// it (every piece checked against its SHA-256), and only then renames it over OUT.
#include "delta.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/progress.h"
#include "commands.h"
#include "fwpack/output.h"
#include "package/delta_make.h"
#include "package/delta_rebuild.h"
#include "package/entry_place.h"
#include "package/package_lint.h"
#include "package/signature.h"
#include "platform/sys_fs.h"
#include "platform/sys_number.h"
#include "sign.h"

namespace {

const CLI_COMMAND_S kDelta = {
    FWPACK_PROGRAM,
    "delta",
    "OLD NEW --out OUT [--sign-key PRIVATE.pem] [--level N] [--profile KEY]\n",
    "  a delta package from OLD to NEW: a device that holds OLD's images\n"
    "  downloads it and rebuilds NEW from its own partitions. Each image of NEW\n"
    "  that OLD carries for the same partition is a zstd patch over OLD's image\n"
    "  (when that is at most 9/10 of the image alone); the rest of NEW, its\n"
    "  update program and custom package included, is carried whole. The delta\n"
    "  is proved (NEW rebuilt from OLD with it) before it takes OUT's place.\n",
    {{"out", "OUT", "the delta package (required)", 'o'},
     {"sign-key", "PRIVATE.pem", "sign the delta with this Ed25519 key (as fwpack sign)"},
     {"level", "N", "zstd's compression level, 1 to 19 (default 19)"},
     FWPACK_ProfileOption(), CLI_QuietOption()},
};

const CLI_COMMAND_S kApply = {
    FWPACK_PROGRAM,
    "apply",
    "OLD DELTA --out OUT\n",
    "  rebuilds the package DELTA was made to: each patch over OLD's image, each\n"
    "  whole piece from DELTA, every piece checked against the SHA-256 DELTA\n"
    "  records. OUT then holds NEW byte for byte; it appears complete or not at\n"
    "  all.\n",
    {{"out", "OUT", "the rebuilt package (required)", 'o'}, CLI_QuietOption()},
};

// A delta as its file holds it: the records, where the body lies, or why it does not decode.
struct Loaded {
    // Meaningful only while damaged is empty. FWPACK_Delta also uses this field alone, to collect
    // the records of the body it is making.
    PKG_DELTA_S records;
    // Where the delta entry starts in the package file. The rebuild and the frame check need it
    // because they read through a plain descriptor, not through PKG_PackageFile.
    uint64_t bodyOffset = 0;
    std::string damaged;  // empty when the body decodes
};

// false for a full package.
bool LoadDelta(PKG_PackageFile& package, Loaded* delta) {
    // The result says only whether the package is a delta. A delta that does not decode still
    // returns true, so callers must look at damaged before they use the records.
    if (!PKG_IsDeltaPackage(package)) {
        return false;
    }
    const FILE_STRUCT_S entry = package.Entry(PKG_DELTA_POSITION);
    delta->bodyOffset = entry.FileOffset;
    // The header is read in two steps: the fixed part gives the piece count, and the count gives
    // the length of the records that follow.
    std::vector<uint8_t> header(PKG_DELTA_HEADER_LEN);
    uint32_t count = 0;
    std::string error;
    // The entry's length is tested before the read, so a short entry cannot pass off the bytes
    // behind it as a header. That test leaves error empty, which is how the message below tells a
    // short body from a failed read or decode.
    if (entry.FileLength < header.size() || !package.ReadAt(entry.FileOffset, header.data(), header.size(), &error) ||
        !PKG_DeltaPieceCount(header.data(), header.size(), &count, &error)) {
        delta->damaged = error.empty() ? "its body is cut short" : error;
        return true;
    }
    // With a count of 3 the buffer becomes PKG_DELTA_HEADER_LEN + 3 * PKG_DELTA_PIECE_LEN bytes.
    // The count is widened first, so the product is formed in size_t.
    header.resize(PKG_DELTA_HEADER_LEN + size_t{count} * PKG_DELTA_PIECE_LEN);
    // The fixed part is read again with the records, because the decoder takes both as one block.
    // It also gets the entry's full length, to hold the records against the room the body has.
    if (entry.FileLength < header.size() || !package.ReadAt(entry.FileOffset, header.data(), header.size(), &error) ||
        !PKG_DecodeDelta(header.data(), header.size(), entry.FileLength, &delta->records, &error)) {
        delta->damaged = error.empty() ? "its piece records are cut short" : error;
    }
    return true;
}

// The profile named inside the delta, not the one from --profile: the slots and positions in its
// records are counted on that profile. nullptr when the key is unknown, which callers must handle.
const DEVICE_PROFILE_S* ProfileOf(const PKG_DELTA_S& delta) {
    const DEVICE_PROFILE_S* profile = nullptr;
    return COM_SelectDeviceProfileKey(delta.uiProfileKey, &profile) == 0 ? profile : nullptr;
}

// What a piece fills: the role of its position on the delta's profile, "signature", or
// nullptr (the bytes between images, or a position no profile reads).
const char* PieceRole(const PKG_DELTA_S& delta, const PKG_DELTA_PIECE_S& piece) {
    // Tested before the profile is looked up, so a signature is named even in a delta whose
    // profile is unknown.
    if (piece.uiPosition == PKG_SIGNATURE_POSITION) {
        return "signature";
    }
    const DEVICE_PROFILE_S* profile = ProfileOf(delta);
    return profile != nullptr && piece.uiPosition != PKG_DELTA_NO_POSITION ? PKG_PositionRole(profile, piece.uiPosition)
                                                                            : nullptr;
}

// The slot number comes from the delta's records, so it is held against PROFILE_SLOT_BUTT before
// it indexes astSlot. An unknown profile, a slot out of range and a slot without a device all give
// "-".
std::string SourceDevice(const PKG_DELTA_S& delta, uint32_t slot) {
    const DEVICE_PROFILE_S* profile = ProfileOf(delta);
    const char* device = profile != nullptr && slot < PROFILE_SLOT_BUTT ? profile->astSlot[slot].pszDevice : nullptr;
    return device != nullptr ? device : "-";
}

// A slot without a name is shown as its number, so messages about odd records still say which slot
// they mean.
std::string SlotText(uint32_t slot) {
    const char* name = PKG_SlotName(static_cast<PROFILE_SLOT_E>(slot));
    return name != nullptr ? name : std::to_string(slot);
}

// "3 kernel", "- (between images)".
std::string PieceLabel(const PKG_DELTA_S& delta, const PKG_DELTA_PIECE_S& piece) {
    // A numbered position without a role keeps its number and gets an empty name; only
    // PKG_DELTA_NO_POSITION is labelled as lying between images.
    const char* role = PieceRole(delta, piece);
    const std::string position = piece.uiPosition == PKG_DELTA_NO_POSITION ? "-" : std::to_string(piece.uiPosition);
    return position + " " + (role != nullptr ? role : piece.uiPosition == PKG_DELTA_NO_POSITION ? "(between images)" : "");
}

// OLD's images as the sources of a delta's patches: the image of the slot's position.
PKG_DELTA_SOURCE_F SourcesFrom(PKG_PackageFile& old, const DEVICE_PROFILE_S* profile) {
    // The returned function holds old by reference, so old must outlive it. The slot alone finds
    // the image; the unnamed second argument is ignored.
    return [&old, profile](uint32_t slot, uint32_t, uint64_t length, std::vector<uint8_t>* bytes, std::string* why) {
        const FILE_STRUCT_S entry = old.Entry(PKG_SlotPosition(profile, static_cast<PROFILE_SLOT_E>(slot)));
        // The entry must lie inside OLD's file and have exactly the length the delta recorded:
        // when 4096 bytes are wanted, an image of 5000 is refused here. Equal length says nothing
        // about the content, which the rebuild reports as PKG_DELTA_SOURCE_DIFFERS.
        if (PKG_CheckEntryPlace(entry, old.Size()) != PKG_ENTRY_INSIDE || entry.FileLength != length) {
            *why = old.Path() + " carries no " + SlotText(slot) + " image of " + std::to_string(length) + " bytes";
            return false;
        }
        // The whole source image is held in memory at once, so a patch needs at least as much
        // memory as the image it is made over.
        bytes->assign(static_cast<size_t>(length), 0);
        return old.ReadAt(entry.FileOffset, bytes->data(), bytes->size(), why);
    };
}

// NEW rebuilt from OLD with the delta at path, into out. false with *error.
bool Rebuild(PKG_PackageFile& old, const std::string& path, const Loaded& delta, int out, std::string* error) {
    // Without the delta's own profile there is no way from a slot to an entry of OLD, so an
    // unknown key ends the work before anything is written to out.
    const DEVICE_PROFILE_S* profile = ProfileOf(delta.records);
    if (profile == nullptr) {
        *error = path + " is made for profile " + std::to_string(delta.records.uiProfileKey) + ", which fwpack does not know";
        return false;
    }
    bool notRegular = false;
    // Opened by path a second time, since the rebuild wants a descriptor. The path must therefore
    // still name the file that delta was loaded from.
    UniqueFd fd = SYS_OpenRegularFile(path.c_str(), &notRegular);
    if (!fd) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const PKG_DELTA_REPORT_S report =
        PKG_RebuildDelta(fd.get(), delta.bodyOffset, delta.records, SourcesFrom(old, profile), out);
    switch (report.eResult) {
    case PKG_DELTA_DONE:
        return true;
    // Both results mean that OLD is the wrong package, not that the delta is bad. The message
    // names the versions the delta starts from, and report.piece leads to the slot whose image did
    // not fit.
    case PKG_DELTA_SOURCE_DIFFERS:
    case PKG_DELTA_SOURCE_UNREADABLE:
        *error = old.Path() + " is not the package the delta was made from (" + delta.records.strFromPub + ", " +
                 delta.records.strFromInner + "): its " +
                 SlotText(delta.records.pieces[report.piece].uiSourceSlot) + " image differs" +
                 (report.strReason.empty() ? "" : " (" + report.strReason + ")");
        return false;
    // Any other result is reported under the delta's path, with the reason the rebuild gave.
    default:
        *error = path + ": " + report.strReason;
        return false;
    }
}

// A package fwpack reads for a delta: a package at all, with the checksum its head gives.
bool OpenChecked(const std::string& path, PKG_PackageFile* package, std::string* error) {
    // Counting the checksum reads the package before the real work starts. Without it a damaged
    // OLD could become the base of patches that no device with the intact images could use.
    uint32_t crc = 0;
    if (!FWPACK_OpenPackage(path, package, error) || !package->CountCrc(&crc, error)) {
        return false;
    }
    // The head stores the checksum as text, so it is parsed and the two are compared as numbers.
    const uint32_t stored = PKG_ParseCrcSum(package->Head().strCrcSum);
    if (stored != crc) {
        *error = path + ": checksum mismatch (stored " + PKG_Hex32(stored) + ", counted " + PKG_Hex32(crc) +
                 "): the package is damaged";
        return false;
    }
    return true;
}

// Shared by delta and apply, which both take two operands and need --out. Each check runs only
// while the status is CLI_PARSED, so the first one that stops the command decides its exit status.
int ParseCommand(const CLI_COMMAND_S& command, int argc, char** argv, CLI_ARGS_S* args) {
    int status = CLI_Parse(command, argc, argv, args);
    if (status == CLI_PARSED) {
        status = CLI_CheckOperands(command, *args, 2, 2);
    }
    if (status == CLI_PARSED && !args->Has("out")) {
        status = CLI_UsageError(command, "--out OUT is required");
    }
    return status;
}

void PrintMade(const std::string& out, const PKG_DELTA_S& delta, uint64_t size) {
    // The percentage is the delta's file size against NEW's: 2000000 bytes for a package of
    // 8000000 print as 25.0%. An empty NEW prints 0.0 instead of dividing by zero.
    std::printf("%s: delta from %s to %s, %" PRIu64 " bytes for a package of %" PRIu64 " bytes (%.1f%%)\n",
                out.c_str(), delta.strFromPub.c_str(), delta.strToPub.c_str(), size, delta.ullNewSize,
                delta.ullNewSize != 0 ? 100.0 * static_cast<double>(size) / static_cast<double>(delta.ullNewSize)
                                      : 0.0);
    for (const PKG_DELTA_PIECE_S& piece : delta.pieces) {
        // Bytes between images are left out of this summary; FWPACK_PrintDeltaText lists them too.
        if (piece.uiPosition == PKG_DELTA_NO_POSITION) {
            continue;
        }
        const std::string kind =
            piece.uiKind == PKG_DELTA_PATCH ? "patch over the " + SlotText(piece.uiSourceSlot) + " image" : "whole";
        std::printf("  %-18s %s, %" PRIu64 " bytes in %" PRIu64 "\n", PieceLabel(delta, piece).c_str(), kind.c_str(),
                    piece.ullLength, piece.ullFrameLength);
    }
}

// The delta judged as verify would judge its envelope; the findings on standard error.
bool Envelope(const std::string& path, uint32_t crc, const DEVICE_PROFILE_S* profile, std::string* error) {
    // The file is opened again from its path, so the bytes on disk are judged, not the records in
    // memory. The caller passes the checksum it got while writing, and it must belong to this very
    // file: the signed one when a key was given.
    PKG_PackageFile package;
    if (!package.Open(path, error)) {
        return false;
    }
    std::vector<PKG_FINDING_S> findings = PKG_Lint(package.View(crc), profile);
    unsigned errors = 0;
    for (const PKG_FINDING_S& finding : findings) {
        // Warnings are printed but do not stop the delta; a single error does.
        errors += finding.eSeverity == PKG_SEVERITY_ERROR ? 1 : 0;
        std::fprintf(stderr, "fwpack: %s: %s\n", finding.eSeverity == PKG_SEVERITY_ERROR ? "error" : "warning",
                     finding.strText.c_str());
    }
    if (errors != 0) {
        *error = "the delta would be refused";
    }
    return errors == 0;
}

}  // namespace

int FWPACK_Delta(int argc, char** argv) {
    CLI_ARGS_S args;
    int status = ParseCommand(kDelta, argc, argv, &args);
    PKG_DELTA_OPTIONS_S options;
    if (status == CLI_PARSED) {
        status = FWPACK_SelectProfile(kDelta, args, &options.profile, &options.uiProfileKey);
    }
    // Stays 19 when --level is not given.
    uint64_t level = 19;
    // The parser's limit turns away 20 and above. Zero is within that limit, so it needs a test of
    // its own.
    if (status == CLI_PARSED && args.Has("level") && (!SYS_ParseNumber(args.Value("level"), 19, &level) || level == 0)) {
        status = CLI_UsageError(kDelta, "--level wants a number from 1 to 19");
    }
    if (status != CLI_PARSED) {
        return status;
    }
    options.iLevel = static_cast<int>(level);
    const std::string out = args.Value("out");
    std::string error;
    PKG_SIGNING_KEY_T key;
    // The key is loaded before the packages are read, so an unusable key fails before the long
    // compression. Without --sign-key it stays empty, and that is what later skips the signing.
    if (args.Has("sign-key") && !(key = PKG_LoadSigningKey(args.Value("sign-key"), &error))) {
        return FWPACK_Error(out + " not written: " + error);
    }
    PKG_PackageFile old;
    PKG_PackageFile made;
    if (!OpenChecked(args.operands[0], &old, &error) || !OpenChecked(args.operands[1], &made, &error)) {
        return FWPACK_Error(error);
    }
    FWPACK_AtomicFile body;
    Loaded delta;
    // The records filled in here describe the body just written. They go into the package
    // description below and into the closing summary.
    if (!body.Open(out, &error) || !PKG_MakeDeltaBody(old, made, options, body.Fd(), &delta.records, &error)) {
        return FWPACK_Error(out + " not written: " + error);
    }
    // Seeking to the end returns the offset there, which is the body's length.
    const uint64_t bodyLength = static_cast<uint64_t>(lseek(body.Fd(), 0, SEEK_END));
    FWPACK_AtomicFile file;
    uint32_t crc = 0;
    if (!file.Open(out, &error) ||
        !FWPACK_WritePackage(PKG_DeltaPackageDesc(delta.records, body.Fd(), bodyLength), &file, &crc, &error)) {
        return FWPACK_Error(out + " not written: " + error);
    }
    // The body can go only now: the package description refers to it by descriptor, so it had to
    // stay open until the package was written.
    body.Discard();
    FWPACK_AtomicFile signedFile;
    FWPACK_AtomicFile* result = &file;
    if (key) {
        // Signing reads the unsigned package from its temporary path, so that file is discarded
        // only afterwards. crc is passed along to be replaced by the signed package's checksum,
        // which the envelope check needs.
        if (!signedFile.Open(out, &error) || !FWPACK_SignInto(file.TempPath(), &signedFile, *key, &crc, &error)) {
            return FWPACK_Error(out + " not written: " + error);
        }
        file.Discard();
        // From here on result is the file that is proved and committed, signed or not.
        result = &signedFile;
    }
    // The proof starts from the finished file: its records are decoded afresh into proved, so a
    // mistake in wrapping or signing shows up here and not on a device.
    PKG_PackageFile written;
    Loaded proved;
    // The rebuilt bytes themselves are not kept. The digest checks made during the rebuild are the
    // proof.
    UniqueFd sink(open("/dev/null", O_WRONLY | O_CLOEXEC));
    // The order matters: the cheap envelope check comes first, and the records must have decoded
    // before the rebuild uses them. Each step runs only if the ones before it passed.
    if (!Envelope(result->TempPath(), crc, options.profile, &error) || !written.Open(result->TempPath(), &error) ||
        !LoadDelta(written, &proved) || !proved.damaged.empty() ||
        !Rebuild(old, result->TempPath(), proved, sink.get(), &error)) {
        // A body that does not decode leaves its reason in proved.damaged and error empty, so the
        // message takes whichever was set.
        return FWPACK_Error(out + " not written: " + (error.empty() ? proved.damaged : error));
    }
    const uint64_t size = written.Size();
    // The one step that touches OUT; every return above leaves it as it was.
    if (!result->Commit(&error)) {
        return FWPACK_Error(error);
    }
    if (!args.Has("quiet")) {
        PrintMade(out, delta.records, size);
    }
    return CLI_OK;
}

int FWPACK_Apply(int argc, char** argv) {
    CLI_ARGS_S args;
    if (const int status = ParseCommand(kApply, argc, argv, &args); status != CLI_PARSED) {
        return status;
    }
    const std::string out = args.Value("out");
    const std::string deltaPath = args.operands[1];
    PKG_PackageFile old;
    PKG_PackageFile package;
    std::string error;
    // Both packages are checked in full first, so a damaged download is reported as such and not
    // as a failed patch.
    if (!OpenChecked(args.operands[0], &old, &error) || !OpenChecked(deltaPath, &package, &error)) {
        return FWPACK_Error(error);
    }
    Loaded delta;
    // A full package and a damaged delta get different messages: the first is a wrong operand, the
    // second a bad file.
    if (!LoadDelta(package, &delta)) {
        return FWPACK_Error(deltaPath + " is not a delta package");
    }
    if (!delta.damaged.empty()) {
        return FWPACK_Error(deltaPath + " is damaged: " + delta.damaged);
    }
    FWPACK_AtomicFile file;
    // Commit is reached only after Rebuild returned true, so a piece that fails its check leaves
    // OUT alone.
    if (!file.Open(out, &error) || !Rebuild(old, deltaPath, delta, file.Fd(), &error) || !file.Commit(&error)) {
        return FWPACK_Error(out + " not written: " + error);
    }
    if (!args.Has("quiet")) {
        std::printf("%s: %s (%s) rebuilt, %" PRIu64 " bytes\n", out.c_str(), delta.records.strToPub.c_str(),
                    delta.records.strToInner.c_str(), delta.records.ullNewSize);
    }
    return CLI_OK;
}

bool FWPACK_IsDelta(PKG_PackageFile& package) { return PKG_IsDeltaPackage(package); }

// Prints nothing for a full package, so it can be called without asking FWPACK_IsDelta first.
// Texts taken from the delta go through PKG_Printable before they are printed.
void FWPACK_PrintDeltaText(PKG_PackageFile& package) {
    Loaded delta;
    if (!LoadDelta(package, &delta)) {
        return;
    }
    if (!delta.damaged.empty()) {
        std::printf("delta: DAMAGED: %s\n", PKG_Printable(delta.damaged).c_str());
        return;
    }
    const PKG_DELTA_S& records = delta.records;
    std::printf("delta: from %s (inner %s) to %s (inner %s), profile %" PRIu32 "\n",
                PKG_Printable(records.strFromPub).c_str(), PKG_Printable(records.strFromInner).c_str(),
                PKG_Printable(records.strToPub).c_str(), PKG_Printable(records.strToInner).c_str(),
                records.uiProfileKey);
    std::printf("  rebuilds %" PRIu64 " bytes from %zu pieces\n", records.ullNewSize, records.pieces.size());
    // The widths 22, 6, 10 and 10 are those of the row format in the loop; change both together or
    // the columns drift apart.
    std::printf("  %-22s %-6s %10s %10s  %s\n", "piece", "kind", "length", "in delta", "source");
    for (const PKG_DELTA_PIECE_S& piece : records.pieces) {
        std::string source = "-";
        // Only a patch has a source, so a whole piece keeps the "-".
        if (piece.uiKind == PKG_DELTA_PATCH) {
            source = SlotText(piece.uiSourceSlot) + " image on " + SourceDevice(records, piece.uiSourceSlot) + ", " +
                     std::to_string(piece.ullSourceLength) + " bytes";
        }
        std::printf("  %-22s %-6s %10" PRIu64 " %10" PRIu64 "  %s\n", PieceLabel(records, piece).c_str(),
                    piece.uiKind == PKG_DELTA_PATCH ? "patch" : "whole", piece.ullLength, piece.ullFrameLength,
                    source.c_str());
    }
}

// Gives one of three shapes: null for a full package, an object with nothing but "damaged" when
// the body does not decode, and otherwise the full description with "damaged" set to null. A
// reader should test "damaged" before it looks for "pieces".
CLI_JSON FWPACK_DeltaJson(PKG_PackageFile& package) {
    Loaded delta;
    if (!LoadDelta(package, &delta)) {
        return nullptr;
    }
    CLI_JSON json = CLI_JSON::object();
    json["damaged"] = delta.damaged.empty() ? CLI_JSON(nullptr) : CLI_JSON(CLI_JsonText(delta.damaged));
    if (!delta.damaged.empty()) {
        return json;
    }
    const PKG_DELTA_S& records = delta.records;
    json["from"] = {{"inner_version", CLI_JsonText(records.strFromInner)},
                    {"public_version", CLI_JsonText(records.strFromPub)}};
    json["to"] = {{"inner_version", CLI_JsonText(records.strToInner)},
                  {"public_version", CLI_JsonText(records.strToPub)},
                  {"size", records.ullNewSize}};
    json["profile"] = records.uiProfileKey;
    CLI_JSON pieces = CLI_JSON::array();
    for (const PKG_DELTA_PIECE_S& piece : records.pieces) {
        const char* role = PieceRole(records, piece);
        CLI_JSON item = CLI_JSON::object();
        // The marker for no position becomes null, so a reader does not take it for a real table
        // index.
        item["position"] = piece.uiPosition == PKG_DELTA_NO_POSITION ? CLI_JSON(nullptr) : CLI_JSON(piece.uiPosition);
        item["role"] = role != nullptr ? CLI_JSON(role) : CLI_JSON(nullptr);
        item["kind"] = piece.uiKind == PKG_DELTA_PATCH ? "patch" : "whole";
        item["offset"] = piece.ullOffset;
        item["length"] = piece.ullLength;
        item["stored"] = piece.ullFrameLength;
        item["sha256"] = PKG_DigestHex(piece.target);
        // Set to null first, so the key is present for whole pieces too.
        item["source"] = nullptr;
        if (piece.uiKind == PKG_DELTA_PATCH) {
            item["source"] = {{"partition", SlotText(piece.uiSourceSlot)},
                              {"device", SourceDevice(records, piece.uiSourceSlot)},
                              {"length", piece.ullSourceLength},
                              {"flash_offset", piece.uiSourceFlashOffset},
                              {"sha256", PKG_DigestHex(piece.source)}};
        }
        pieces.push_back(item);
    }
    json["pieces"] = pieces;
    return json;
}

// Appends to findings and keeps what is already there. A full package adds nothing, and whatever
// is added has error severity.
void FWPACK_JudgeDelta(PKG_PackageFile& package, const DEVICE_PROFILE_S* profile, std::vector<PKG_FINDING_S>* findings) {
    Loaded delta;
    if (!LoadDelta(package, &delta)) {
        return;
    }
    auto error = [findings](std::string text) { findings->push_back({PKG_SEVERITY_ERROR, std::move(text)}); };
    const std::vector<std::string> boards = package.Boards();
    // The size is compared first, so boards[0] is read only when it exists.
    if (boards.size() != 1 || boards[0] != PKG_DELTA_BOARD) {
        error(std::string("a delta's board list must be '") + PKG_DELTA_BOARD +
              "' alone, or a build that knows no deltas may take it for a package");
    }
    // Bounded by the entries the file really has as well as by the profile's count: with a minimum
    // of 12 and 9 entries in the file, positions 0 to 8 are looked at. Empty entries pass, as do
    // positions without a role.
    for (uint32_t position = 0; position < PKG_MinimumCount(profile) && position < package.EntriesInFile(); ++position) {
        if (package.Entry(position).FileLength != 0 && PKG_PositionRole(profile, position) != nullptr) {
            error("entry " + std::to_string(position) +
                  " carries bytes at a position the device reads: a delta carries its images in its body");
        }
    }
    // Comes after the board and position checks, which do not need the records, so their findings
    // are reported for a damaged body as well. The frame check below does need them.
    if (!delta.damaged.empty()) {
        error("the delta is damaged: " + PKG_Printable(delta.damaged));
        return;
    }
    bool notRegular = false;
    UniqueFd fd = SYS_OpenRegularFile(package.Path().c_str(), &notRegular);
    // No source images are passed, so this judges what the delta's own bytes can show. Whether OLD
    // fits comes out only in a rebuild.
    const PKG_DELTA_REPORT_S report = PKG_CheckDeltaFrames(fd.get(), delta.bodyOffset, delta.records);
    if (!fd || report.eResult != PKG_DELTA_DONE) {
        error("the delta is damaged: " + PKG_Printable(fd ? report.strReason : std::string(std::strerror(errno))));
    }
}
