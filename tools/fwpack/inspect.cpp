// fwpack info, verify and extract: reading a package as the device reads it, a window of the
// table and a chunk of the images at a time.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/json.h"
#include "commands.h"
#include "delta.h"
#include "cli/progress.h"
#include "cli/units.h"
#include "fwpack/device_rules.h"
#include "fwpack/digest.h"
#include "fwpack/output.h"
#include "package/delta_format.h"
#include "package/entry_place.h"
#include "package/package_lint.h"
#include "sign.h"

namespace {

// Built on the first call, so FWPACK_ProfileOption and CLI_QuietOption run then and not during
// static initialization. Later calls return the same object, and the reference stays valid for the
// whole run.
const CLI_COMMAND_S& InfoCommand() {
    static const CLI_COMMAND_S command = {
        FWPACK_PROGRAM,
        "info",
        "PKG [--profile KEY] [--json]\n",
        "  the head, the compatibility list, the table with the role of each position on\n"
        "  the profile, the checksum and the signature (by which key); --json prints\n"
        "  them as one JSON document\n",
        {FWPACK_ProfileOption(), {"json", nullptr, "one JSON document (docs/fwpack.md)"}, CLI_QuietOption()},
    };
    return command;
}

const CLI_COMMAND_S& VerifyCommand() {
    static const CLI_COMMAND_S command = {
        FWPACK_PROGRAM,
        "verify",
        "PKG [--profile KEY] [--board TYPE ...] [--strict] [--key PUBLIC.pem ...] [--json]\n",
        "  judges the package as the device would: one line per finding, \"error: ...\"\n"
        "  for what the device refuses or misapplies, \"warning: ...\" for what it accepts\n"
        "  but may surprise; exit 1 on any error (with --strict also on a warning), else\n"
        "  0. With --profile or --board, as that device would before it erases anything\n"
        "  (the room of each partition, the kinds it writes, its board); without, an\n"
        "  image that no profile's partition holds is a warning. --key checks the\n"
        "  signature as a device holding these keys would: exit 0 signed by one of them\n"
        "  and good, 1 damaged, 3 signed by another key, 4 not signed\n",
        {FWPACK_ProfileOption(),
         {"board", "TYPE", "judge as a device of this board type would (repeatable)"},
         {"strict", nullptr, "a warning fails the package too"},
         {"key", "PUBLIC.pem", "a trusted public key: the signature is checked (repeatable)"},
         {"json", nullptr, "the findings and the verdict as one JSON document"},
         CLI_QuietOption()},
    };
    return command;
}

const CLI_COMMAND_S& ExtractCommand() {
    static const CLI_COMMAND_S command = {
        FWPACK_PROGRAM,
        "extract",
        "PKG ROLE|POSITION OUT [--profile KEY]\n"
        "PKG --all DIR [--profile KEY]\n",
        "  writes an image out byte for byte (OUT - is standard output); ROLE is a role\n"
        "  of the profile (uboot, config, kernel, program, activex, update_tool,\n"
        "  custom_package, ...); --all writes every entry that carries bytes into DIR as\n"
        "  POSITION-ROLE.bin (POSITION.bin where the profile reads nothing). A file\n"
        "  appears complete or not at all.\n",
        {FWPACK_ProfileOption(), {"all", nullptr, "every image into the folder DIR"}, CLI_QuietOption()},
    };
    return command;
}

// Parses the words, checks the operand count and selects the profile.
int Prepare(const CLI_COMMAND_S& command, int argc, char** argv, size_t least, size_t most, CLI_ARGS_S* args,
            const DEVICE_PROFILE_S** profile, uint32_t* key) {
    // Each step runs only while the one before returned CLI_PARSED, and the first other status is
    // handed back as the exit status. Callers index args.operands without a size test of their
    // own, so the operand check must stay ahead of their work.
    int status = CLI_Parse(command, argc, argv, args);
    if (status == CLI_PARSED) {
        status = CLI_CheckOperands(command, *args, least, most);
    }
    if (status == CLI_PARSED) {
        status = FWPACK_SelectProfile(command, *args, profile, key);
    }
    return status;
}

// What a position holds: its role on the profile, or the signature entry.
const char* RoleOf(const DEVICE_PROFILE_S* profile, const FILE_STRUCT_S& entry, uint32_t position) {
    // The position and the entry itself must both fit. An entry with the signature's name at
    // another position falls through to the profile's role, which may be null where the profile
    // reads nothing, so callers test for that.
    if (position == PKG_SIGNATURE_POSITION && PKG_EntryName(entry) == PKG_SIGNATURE_NAME) {
        return "signature";
    }
    if (position == PKG_DELTA_POSITION && PKG_IsDeltaEntry(entry)) {
        return "delta";
    }
    return PKG_PositionRole(profile, position);
}

// The signature as JSON: whether it is there and by which key, and the verdict ("good",
// "other_key", "unsigned", "damaged", "unreadable"; "not_checked" for a signed package
// looked at without keys), with the reason of a damaged or unreadable one.
CLI_JSON JsonSignature(const PKG_SIG_RESULT_S& signature, bool checked) {
    // Indexed by eStatus, so the order must follow the enum's values, and a status added there
    // needs its word here.
    static const char* const kStatus[] = {"good", "other_key", "unsigned", "damaged", "unreadable"};
    CLI_JSON json = CLI_JSON::object();
    json["signed"] = signature.bSigned;
    json["key_id"] = signature.bSigned ? CLI_JSON(PKG_HexKeyId(signature.keyId)) : CLI_JSON(nullptr);
    json["short_key_id"] = signature.bSigned ? CLI_JSON(PKG_ShortKeyId(signature.keyId)) : CLI_JSON(nullptr);
    // Without keys a sound signature comes back as PKG_SIG_OTHER_KEY, since no key could match.
    // Only that status is turned into "not_checked"; an unsigned or damaged package keeps its own
    // word even when checked is false.
    json["status"] = checked || signature.eStatus != PKG_SIG_OTHER_KEY ? kStatus[signature.eStatus] : "not_checked";
    const bool broken = signature.eStatus == PKG_SIG_DAMAGED || signature.eStatus == PKG_SIG_UNREADABLE;
    json["reason"] = broken ? CLI_JSON(CLI_JsonText(signature.strReason)) : CLI_JSON(nullptr);
    return json;
}

// Only PKG_ENTRY_OUTSIDE_FILE counts as outside. Any other remark that PKG_CheckEntryPlace makes
// about the place still leaves the bytes readable, so the entry can be digested and extracted.
bool Inside(const FILE_STRUCT_S& entry, uint64_t size) {
    return PKG_CheckEntryPlace(entry, size) != PKG_ENTRY_OUTSIDE_FILE;
}

// A package opened and its checksum counted, or the exit status after the message.
int Load(const std::string& path, PKG_PackageFile* package, uint32_t* crc) {
    std::string error;
    // The checksum is counted only on a package that opened. Success is CLI_PARSED and not CLI_OK,
    // so that FWPACK_Info can chain this call after Prepare and test one value for "go on".
    if (!FWPACK_OpenPackage(path, package, &error) || !package->CountCrc(crc, &error)) {
        return FWPACK_Error(error);
    }
    return CLI_PARSED;
}

CLI_JSON JsonEntry(uint32_t position, const FILE_STRUCT_S& entry, const DEVICE_PROFILE_S* profile,
                   PKG_PackageFile& package, std::string* failure) {
    const uint64_t size = package.Size();
    const char* role = RoleOf(profile, entry, position);
    CLI_JSON item = CLI_JSON::object();
    item["position"] = position;
    item["name"] = CLI_JsonText(PKG_EntryName(entry));
    item["length"] = entry.FileLength;
    item["offset"] = entry.FileOffset;
    item["flash_offset"] = entry.FlashOffset;
    item["role"] = role != nullptr ? CLI_JSON(role) : CLI_JSON(nullptr);
    item["inside"] = Inside(entry, size);
    std::string digest;
    // The order matters: an empty entry or one outside the file is never read and simply gets a
    // null sha256, with failure untouched. Only a read or libcrypto error sets failure, and the
    // entry is then still listed, also with null.
    const bool counted = entry.FileLength != 0 && Inside(entry, size) && FWPACK_EntryDigest(package, entry, &digest, failure);
    item["sha256"] = counted ? CLI_JSON(digest) : CLI_JSON(nullptr);
    return item;
}

// The document with the table last, its entries printed one by one: a table of any count
// never stands in memory as a whole.
// false with *failure set when an image could not be read for its digest.
bool PrintJson(PKG_PackageFile& package, const std::string& shown, uint32_t crc, const DEVICE_PROFILE_S* profile,
               uint32_t key, std::string* failure) {
    const std::span<const uint8_t> front = package.Front();
    const PKG_HEAD_FIELDS_S head = package.Head();
    const uint32_t stored = PKG_ParseCrcSum(head.strCrcSum);
    CLI_JSON document = CLI_JsonDocument();
    document["path"] = CLI_JsonText(shown);
    document["size"] = package.Size();
    document["head"] = {{"text", CLI_JsonText(PKG_HeadText(front.data(), front.size()))},
                        {"fields", head.uiFields},
                        {"inner_version", CLI_JsonText(head.strInner)},
                        {"note", CLI_JsonText(head.strNote)},
                        {"public_version", CLI_JsonText(head.strPub)},
                        {"crc_sum", CLI_JsonText(head.strCrcSum)}};
    CLI_JSON boards = CLI_JSON::array();
    for (const std::string& board : package.Boards()) {
        boards.push_back(CLI_JsonText(board));
    }
    document["boards"] = boards;
    document["profile"] = key;
    document["count"] = package.Count();
    document["minimum_count"] = PKG_MinimumCount(profile);
    CLI_JSON roles = CLI_JSON::object();
    for (const std::string& role : PKG_RoleNames(profile)) {
        // Declared anew for each role, so no position carries over from the one before. The names
        // come from the same profile the lookup uses, which is why its result is not tested.
        uint32_t position = 0;
        (void)PKG_PositionFromRole(profile, role, &position);
        roles[role] = position;
    }
    document["roles"] = roles;
    document["checksum"] = {{"stored", stored}, {"counted", crc}, {"match", stored == crc}};
    // The key list is empty and checked is false, so this document tells which key signed the
    // package but never calls the signature good by a trusted one.
    document["signature"] = JsonSignature(FWPACK_CheckSignature(package.Path(), {}), false);
    // A null result means there is no delta to describe, and the document then has no "delta"
    // member at all instead of a null one.
    if (CLI_JSON delta = FWPACK_DeltaJson(package); !delta.is_null()) {
        document["delta"] = std::move(delta);
    }
    // This has to be the last member in the dump. The cut below looks for the last ']' in the
    // text, so an array printed after the table would be cut open in its place.
    document["table"] = CLI_JSON::array();
    std::string text = document.dump(2);
    // ... "table": []\n} -> ... "table": [ the entries ]\n}
    text.resize(text.rfind(']'));
    std::fputs(text.c_str(), stdout);
    // Runs over the entries that lie in the file, not over Count(): for a package cut short,
    // "table" holds fewer items than "count" says.
    for (uint32_t i = 0; i < package.EntriesInFile(); ++i) {
        const std::string entry = JsonEntry(i, package.Entry(i), profile, package, failure).dump();
        // The separator goes before each entry but the first. Two entries A and B give "[", then a
        // line with A, then a comma and a line with B; the closing bracket comes after the loop on
        // a line of its own. An empty table closes at once as "[]".
        std::printf("%s\n    %s", i == 0 ? "" : ",", entry.c_str());
    }
    std::printf("%s]\n}\n", package.EntriesInFile() == 0 ? "" : "\n  ");
    // Tested only after the closing brackets are out, so a reader still gets a whole JSON document
    // when an image could not be read; the exit status tells of the failure.
    return failure->empty();
}

bool PrintText(PKG_PackageFile& package, const std::string& shown, uint32_t crc, const DEVICE_PROFILE_S* profile,
               uint32_t key, std::string* failure) {
    const std::span<const uint8_t> front = package.Front();
    const std::string_view headText = PKG_HeadText(front.data(), front.size());
    const PKG_HEAD_FIELDS_S fields = package.Head();
    const uint32_t stored = PKG_ParseCrcSum(fields.strCrcSum);
    std::printf("package: %s, %s\n", shown.c_str(), CLI_ByteCount(package.Size()).c_str());
    // The text is as long as the whole head field only when no NUL byte ends it, which is what the
    // note reports.
    std::printf("head: %s%s\n", PKG_Printable(headText).c_str(),
                headText.size() == PKG_HEAD_LEN ? " (no NUL byte)" : "");
    std::printf("  inner version:  %s\n", PKG_Printable(fields.strInner).c_str());
    std::printf("  note:           %s\n", PKG_Printable(fields.strNote).c_str());
    std::printf("  public version: %s\n", PKG_Printable(fields.strPub).c_str());
    std::printf("  crcSum:         %s (%s)%s\n", PKG_Printable(fields.strCrcSum).c_str(), PKG_Hex32(stored).c_str(),
                fields.uiFields < 4 ? " (field missing)" : "");

    const std::vector<std::string> boards = package.Boards();
    std::printf("compatibility list: %zu board type(s)\n", boards.size());
    for (size_t i = 0; i < boards.size(); ++i) {
        // The index is tested first, so a board past the limit gets that note alone, even if its
        // name is also too long. i counts from 0, so with a limit of 64 the first board marked is
        // the one at index 64, the 65th.
        const char* note = i >= PKG_COMPAT_MAX_ENTRIES             ? " (past the 64th: never examined)"
                           : boards[i].size() > PKG_BOARD_MATCH_LEN ? " (matched on its first 19 characters)"
                                                                    : "";
        std::printf("  %s%s\n", PKG_Printable(boards[i]).c_str(), note);
    }

    std::printf("count: %" PRIu32 " (profile %" PRIu32 " reads positions below %" PRIu32 ")\n", package.Count(), key,
                PKG_MinimumCount(profile));
    std::printf("  %3s  %-24s %10s %9s %10s %10s  %s\n", "pos", "name", "length", "size", "offset", "flash",
                "role");
    // Caps the printed table. As digests are counted in the same loop, the images of entries past
    // the cap are not read either, and failure says nothing about them.
    constexpr uint32_t kShown = 1024;
    const uint32_t inFile = package.EntriesInFile();
    // Collected while the table is printed and shown after it, since a digest of 64 digits would
    // not fit in a table row. It holds at most kShown items.
    std::vector<std::pair<uint32_t, std::string>> digests;
    for (uint32_t i = 0; i < inFile && i < kShown; ++i) {
        const FILE_STRUCT_S entry = package.Entry(i);
        const char* role = RoleOf(profile, entry, i);
        std::printf("  %3" PRIu32 "  %-24s %10" PRIu32 " %9s 0x%08" PRIX32 " 0x%08" PRIX32 "  %s%s\n", i,
                    PKG_Printable(PKG_EntryName(entry)).c_str(), entry.FileLength,
                    CLI_ByteSize(entry.FileLength).c_str(), entry.FileOffset, entry.FlashOffset,
                    role != nullptr ? role : "-", Inside(entry, package.Size()) ? "" : " (outside the file)");
        std::string digest;
        // The same test as in JsonEntry: empty and outside entries get no digest line, and an
        // unreadable image sets failure but lets the table go on.
        if (entry.FileLength != 0 && Inside(entry, package.Size()) && FWPACK_EntryDigest(package, entry, &digest, failure)) {
            digests.emplace_back(i, digest);
        }
    }
    // With 1500 entries in the file, 1024 are printed and this line reports 476 more.
    if (inFile > kShown) {
        std::printf("  ... %" PRIu32 " more entries\n", inFile - kShown);
    }
    // The count field may promise more entries than the file has room for. With a count of 20 and
    // 17 entries in the file, 3 are reported here.
    if (inFile < package.Count()) {
        std::printf("  %" PRIu32 " entries lie past the end of the file\n", package.Count() - inFile);
    }
    if (!digests.empty()) {
        std::printf("sha256:\n");
        for (const auto& [position, digest] : digests) {
            std::printf("  %3" PRIu32 "  %s\n", position, digest.c_str());
        }
    }
    std::printf("checksum: stored %s, counted %s (%s)\n", PKG_Hex32(stored).c_str(), PKG_Hex32(crc).c_str(),
                stored == crc ? "match" : "MISMATCH");
    std::printf("signature: %s\n", FWPACK_SignatureText(FWPACK_CheckSignature(package.Path(), {})).c_str());
    FWPACK_PrintDeltaText(package);
    return failure->empty();
}

// File name of an extracted entry: its position and role, never the package's own name
// (a name from the package could point anywhere).
std::string ExtractName(uint32_t position, const FILE_STRUCT_S& entry, const DEVICE_PROFILE_S* profile) {
    const char* role = RoleOf(profile, entry, position);
    // Position 14 with the role "tvconfig" gives "14-tvconfig.bin", and without a role "14.bin".
    // The leading position keeps the names within one package distinct, even if two positions had
    // the same role.
    return std::to_string(position) + (role != nullptr ? std::string("-") + role : std::string()) + ".bin";
}

// "position 14 (tvconfig)".
std::string PositionLabel(PKG_PackageFile& package, uint32_t position, const DEVICE_PROFILE_S* profile) {
    const char* role = RoleOf(profile, package.Entry(position), position);
    return "position " + std::to_string(position) + (role != nullptr ? std::string(" (") + role + ")" : "");
}

bool WriteEntry(PKG_PackageFile& package, const std::string& shown, uint32_t position, const std::string& out,
                const DEVICE_PROFILE_S* profile, std::string* error) {
    // Fetching the entry can itself read from the file and has no status of its own, so ReadError
    // is looked at before anything in the entry is used. Otherwise a failed read could be reported
    // as a missing or empty image.
    const FILE_STRUCT_S entry = package.Entry(position);
    if (!package.ReadError().empty()) {
        *error = package.ReadError();
        return false;
    }
    // Positions run from 0 to Count() - 1, so a position equal to Count() is refused as well.
    if (position >= package.Count()) {
        *error = shown + " holds no " + PositionLabel(package, position, profile) + ": its table has " +
                 std::to_string(package.Count()) + " entries";
        return false;
    }
    if (entry.FileLength == 0) {
        *error = PositionLabel(package, position, profile) + " of " + shown + " carries no image";
        return false;
    }
    if (!Inside(entry, package.Size())) {
        *error = "entry " + std::to_string(position) + " runs past the end of the file";
        return false;
    }
    // Standard output cannot be taken back: if the copy fails halfway, the bytes already written
    // stay written, and only the exit status shows it. The atomic file below is for named outputs.
    if (out == "-") {
        return package.CopyOut(entry.FileOffset, entry.FileLength, STDOUT_FILENO, "standard output", error);
    }
    FWPACK_AtomicFile file;
    // The chain stops at the first failure, so Commit is reached only after every byte has been
    // copied. An output is never committed from a partial copy.
    return file.Open(out, error) && package.CopyOut(entry.FileOffset, entry.FileLength, file.Fd(), out, error) &&
           file.Commit(error);
}

// What a verify run learns, step by step.
struct Verification {
    CLI_ARGS_S args;
    const DEVICE_PROFILE_S* profile = nullptr;
    uint32_t key = 0;
    bool json = false;
    bool strict = false;
    std::string path;
    // Empty when no --key was given. The signature is then reported but has no say in the exit
    // status.
    std::vector<PKG_PUBLIC_KEY_S> keys;
    PKG_PackageFile package;
    // Stays 0 when the file is no package, as nothing is counted then; PrintVerdictJson prints
    // null in that case.
    uint32_t crc = 0;
    std::string notPackage;  // why the file is no package; empty for a package
    std::vector<PKG_FINDING_S> findings;
    unsigned errors = 0;
    unsigned warnings = 0;
    // Filled by CountFindings in JSON mode only; in text mode the findings go straight to standard
    // output.
    CLI_JSON list = CLI_JSON::array();
    PKG_SIG_RESULT_S signature;
};

// The package checksum, with a progress line while the package is read.
bool CountWithProgress(Verification& run, std::string* error) {
    CLI_Progress progress(FWPACK_PROGRAM, "verify " + run.path, run.package.Size(), run.args.Has("quiet"));
    // The callback holds a reference to the local progress object, while the package lives on in
    // run. It must be taken off again before this function returns, or the next read would call
    // into a dead object. That is why the result is kept in counted and returned last, on failure
    // too.
    run.package.OnRead([&progress](uint64_t bytes) { progress.Add(bytes); });
    const bool counted = run.package.CountCrc(&run.crc, error);
    run.package.OnRead(nullptr);
    return counted;
}

// The keys first (a key file that cannot be read fails before the package is judged), then
// the package's findings. CLI_OK, or the failure's status after its line.
int Judge(Verification& run) {
    std::string error;
    if (!FWPACK_LoadPublicKeys(run.args.Values("key"), &run.keys, &error)) {
        return FWPACK_Error(error);
    }
    std::string input;
    // Open can succeed on a file that is no package; NotPackageReason then says why. A false
    // result here means that the path or the file itself could not be used.
    if (!FWPACK_InputPath(run.path, &input, &error) || !run.package.Open(input, &error)) {
        return FWPACK_Error(error);
    }
    run.notPackage = run.package.NotPackageReason();
    if (!run.notPackage.empty()) {
        // Text mode ends here with one error line. JSON mode turns the reason into an error
        // finding and goes on, so the caller still prints a document; Judge then returns CLI_OK
        // and the counted error makes the verdict fail.
        if (!run.json) {
            return FWPACK_Error(run.path + ": not a firmware package: " + run.notPackage);
        }
        run.findings.push_back({PKG_SEVERITY_ERROR, "not a firmware package: " + run.notPackage});
    } else if (!CountWithProgress(run, &error)) {
        return FWPACK_Error(error);
    } else {
        // View takes the counted checksum, so CountWithProgress has to come before the lint.
        run.findings = PKG_Lint(run.package.View(run.crc), run.profile);
        // A delta package gets its own rules in place of the device findings, which are asked for
        // only when the package is not a delta. The lint findings above come first in both cases.
        if (FWPACK_IsDelta(run.package)) {
            FWPACK_JudgeDelta(run.package, run.profile, &run.findings);
        } else {
            // The third value records whether the user named a device by --profile or --board.
            // run.profile cannot tell that by itself, because Prepare selects a profile on every
            // run.
            const FWPACK_DEVICE_S device = {run.profile, run.key, run.args.Has("profile") || run.args.Has("board"),
                                            run.args.Values("board")};
            for (PKG_FINDING_S& finding : FWPACK_DeviceFindings(run.package, device)) {
                run.findings.push_back(std::move(finding));
            }
        }
    }
    // The checks above read the package as they go and may meet a read error that they do not
    // return. Findings based on such a read are not to be trusted, so the run ends with the error
    // and no verdict.
    if (!run.package.ReadError().empty()) {
        return FWPACK_Error(run.package.ReadError());
    }
    return CLI_OK;
}

// Each finding counted, and printed (text) or listed (JSON).
void CountFindings(Verification& run) {
    // Must run before the verdict, which is made from these two counts. In text mode the findings
    // are printed even with --quiet, as that option only silences the progress line and the final
    // OK line.
    for (const PKG_FINDING_S& finding : run.findings) {
        const bool isError = finding.eSeverity == PKG_SEVERITY_ERROR;
        (isError ? run.errors : run.warnings) += 1;
        if (run.json) {
            run.list.push_back({{"level", isError ? "error" : "warning"}, {"text", finding.strText}});
        } else {
            std::printf("%s: %s\n", isError ? "error" : "warning", finding.strText.c_str());
        }
    }
}

void CheckSignature(Verification& run) {
    // A file that is no package is never looked at for a signature and keeps this status, so JSON
    // mode has a defined value to print.
    run.signature.eStatus = PKG_SIG_UNSIGNED;
    if (run.notPackage.empty()) {
        run.signature = FWPACK_CheckSignature(run.package.Path(), run.keys);
    }
    // An unsigned package checked without keys reads as it always did.
    if (!run.json && (!run.keys.empty() || run.signature.eStatus != PKG_SIG_UNSIGNED)) {
        // With keys this line is always printed; without them only when there is something other
        // than "unsigned" to tell. The note then makes clear that a signature was found but
        // compared with no key.
        std::printf("signature: %s%s\n", FWPACK_SignatureText(run.signature).c_str(),
                    run.keys.empty() && run.signature.bSigned ? " (not checked: no --key)" : "");
    }
}

void PrintVerdictJson(const Verification& run, int result) {
    const bool package = run.notPackage.empty();
    CLI_JSON document = CLI_JsonDocument();
    document["path"] = CLI_JsonText(run.path);
    document["profile"] = run.key;
    // Follows the exit status and not the error count, so it can be false with zero errors: after
    // a warning under --strict, or when the signature does not satisfy the given keys.
    document["ok"] = result == CLI_OK;
    document["errors"] = run.errors;
    document["warnings"] = run.warnings;
    document["strict"] = run.strict;
    // Null marks that there was no package to count. A plain 0 could be mistaken for a real count
    // or checksum.
    document["count"] = package ? CLI_JSON(run.package.Count()) : CLI_JSON(nullptr);
    document["checksum"] = package ? CLI_JSON(run.crc) : CLI_JSON(nullptr);
    document["signature"] = JsonSignature(run.signature, !run.keys.empty());
    document["findings"] = run.list;
    CLI_PrintJson(document);
}

void PrintVerdictText(const Verification& run, bool refused, int result) {
    const char* path = run.path.c_str();
    // Refusal by the findings is told first. If the package was not refused and the result is
    // still not CLI_OK, the signature is the only cause left, so its text is printed as the
    // reason. Two warnings under --strict take the first branch and print "0 error(s), 2
    // warning(s)".
    if (refused) {
        std::printf("%s: FAILED: %u error(s), %u warning(s)\n", path, run.errors, run.warnings);
    } else if (result != CLI_OK) {
        std::printf("%s: FAILED: %s\n", path, FWPACK_SignatureText(run.signature).c_str());
    } else {
        std::printf("%s: OK (checksum %s, %" PRIu32 " entries, %u warning(s))\n", path, PKG_Hex32(run.crc).c_str(),
                    run.package.Count(), run.warnings);
    }
}

}  // namespace

int FWPACK_Info(int argc, char** argv) {
    CLI_ARGS_S args;
    const DEVICE_PROFILE_S* profile = nullptr;
    uint32_t key = 0;
    PKG_PackageFile package;
    uint32_t crc = 0;
    // Prepare and Load both answer CLI_PARSED for "go on", so one test below covers a usage error,
    // an unreadable file and a failed checksum count.
    int status = Prepare(InfoCommand(), argc, argv, 1, 1, &args, &profile, &key);
    if (status == CLI_PARSED) {
        status = Load(args.operands[0], &package, &crc);
    }
    if (status != CLI_PARSED) {
        return status;
    }
    std::string failure;
    // Info only reports: a checksum mismatch or a damaged signature is printed but does not change
    // the exit status. Just an image or table that cannot be read makes the command fail.
    const bool printed = args.Has("json") ? PrintJson(package, args.operands[0], crc, profile, key, &failure)
                                          : PrintText(package, args.operands[0], crc, profile, key, &failure);
    if (!printed) {
        return FWPACK_Error(failure);
    }
    // Entry returns no status, so a table read that failed while printing shows up only here.
    return package.ReadError().empty() ? CLI_OK : FWPACK_Error(package.ReadError());
}

int FWPACK_Verify(int argc, char** argv) {
    Verification run;
    const int status = Prepare(VerifyCommand(), argc, argv, 1, 1, &run.args, &run.profile, &run.key);
    if (status != CLI_PARSED) {
        return status;
    }
    run.json = run.args.Has("json");
    run.strict = run.args.Has("strict");
    run.path = run.args.operands[0];
    // The order is fixed: Judge fills the findings, CountFindings turns them into counts,
    // CheckSignature fills run.signature, and the verdict below needs all of it. A failure in
    // Judge has printed its own line, so no verdict follows.
    if (const int failed = Judge(run); failed != CLI_OK) {
        return failed;
    }
    CountFindings(run);
    CheckSignature(run);
    // Refusal wins over the signature: a package with one error returns CLI_FAILED even if it is
    // also signed by another key, which alone would give that status of its own. Warnings count
    // only with --strict.
    const bool refused = run.errors > 0 || (run.warnings > 0 && run.strict);
    // With keys, a package that passes the checks still needs a good signature by one of them.
    const int result = refused ? CLI_FAILED : run.keys.empty() ? CLI_OK : FWPACK_SignatureStatus(run.signature);
    // The JSON document is printed even with --quiet. In text mode --quiet drops only the OK line,
    // and a failed verdict is still shown.
    if (run.json) {
        PrintVerdictJson(run, result);
    } else if (result != CLI_OK || !run.args.Has("quiet")) {
        PrintVerdictText(run, refused, result);
    }
    return result;
}

int FWPACK_Extract(int argc, char** argv) {
    const CLI_COMMAND_S& command = ExtractCommand();
    CLI_ARGS_S args;
    const DEVICE_PROFILE_S* profile = nullptr;
    uint32_t key = 0;
    // Both forms pass through here, two operands with --all and three without, so the range is 2
    // to 3. The exact number can be tested only once the flag is known, which the next check does.
    int status = Prepare(command, argc, argv, 2, 3, &args, &profile, &key);
    if (status != CLI_PARSED) {
        return status;
    }
    const bool all = args.Has("all");
    if (args.operands.size() != (all ? 2u : 3u)) {
        return CLI_UsageError(command, all ? "--all wants PKG and DIR" : "extract wants PKG, ROLE|POSITION and OUT");
    }
    uint32_t position = 0;
    std::string error;
    // The role is resolved before the package is opened, so a mistyped one is a usage error
    // whatever the file holds. With --all the second operand is the folder and must not be read as
    // a role.
    if (!all && !FWPACK_PositionOf(args.operands[1], profile, &position, &error)) {
        return CLI_UsageError(command, error);
    }
    PKG_PackageFile package;
    if (!FWPACK_OpenPackage(args.operands[0], &package, &error)) {
        return FWPACK_Error(error);
    }
    const bool quiet = args.Has("quiet");
    package.OnRead([](uint64_t bytes) { CLI_Progress::AddToCurrent(bytes); });
    if (!all) {
        // The read callback set above captures nothing and reports through
        // CLI_Progress::AddToCurrent, so it can be installed before this object exists and needs
        // no removal, unlike the one in CountWithProgress.
        CLI_Progress progress(FWPACK_PROGRAM, "extract " + args.operands[1], package.Entry(position).FileLength, quiet);
        return WriteEntry(package, args.operands[0], position, args.operands[2], profile, &error) ? CLI_OK
                                                                                                 : FWPACK_Error(error);
    }
    const std::string dir = args.operands[1];
    // Makes only the last folder of the path; a missing parent is an error. EEXIST is accepted, so
    // a second run can write into the same folder.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        // Saved first, because building the message may allocate and change errno.
        const int code = errno;
        return FWPACK_Error("cannot create " + dir + ": " + std::strerror(code));
    }
    status = CLI_OK;
    unsigned written = 0;
    // The lengths are 32-bit, and their sum can pass 4 GiB, so the total is kept in 64 bits.
    uint64_t total = 0;
    for (uint32_t i = 0; i < package.EntriesInFile(); ++i) {
        total += package.Entry(i).FileLength;
    }
    CLI_Progress progress(FWPACK_PROGRAM, "extract " + args.operands[0], total, quiet);
    for (uint32_t i = 0; i < package.EntriesInFile(); ++i) {
        const FILE_STRUCT_S entry = package.Entry(i);
        // An empty position is normal in a table. It is skipped here because WriteEntry, made for
        // an image asked for by name, would report it as an error.
        if (entry.FileLength == 0) {
            continue;
        }
        const std::string out = dir + "/" + ExtractName(i, entry, profile);
        // One entry that cannot be written does not stop the rest. Nothing sets status back to
        // CLI_OK, so the exit status still tells of the failure after later entries succeed.
        if (!WriteEntry(package, args.operands[0], i, out, profile, &error)) {
            progress.Pause();
            status = FWPACK_Error(error);
            continue;
        }
        if (!quiet) {
            // The progress line is paused before any other output, so that the two do not run into
            // each other.
            progress.Pause();
            std::printf("%s (%" PRIu32 " bytes)\n", out.c_str(), entry.FileLength);
        }
        ++written;
    }
    progress.Pause();
    // A failed table read during the loop could pass for an empty entry and be skipped without a
    // word, so it is looked for before the result is given.
    if (!package.ReadError().empty()) {
        return FWPACK_Error(package.ReadError());
    }
    // Reached with CLI_OK only if each entry was empty or there were none. Where writes failed,
    // their errors are already printed and this message would be wrong.
    if (written == 0 && status == CLI_OK) {
        return FWPACK_Error(args.operands[0] + " carries no image");
    }
    return status;
}
