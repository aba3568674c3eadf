// fwpack info, verify and extract: reading a package as the device reads it.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "loaded_package.h"
#include "package/entry_place.h"
#include "platform/sys_number.h"
#include "sign.h"

namespace {

const char kInfoUsage[] =
    "usage: fwpack info PKG [--profile KEY] [--json]\n"
    "  the head, the compatibility list, the table with the role of each position on the\n"
    "  profile, the checksum and the signature (by which key); --json prints them as one\n"
    "  JSON document\n";
const char kVerifyUsage[] =
    "usage: fwpack verify PKG [--profile KEY] [--strict] [--key PUBLIC.pem ...]\n"
    "  judges the package as the device would: one line per finding, \"error: ...\" for\n"
    "  what the device refuses or misapplies, \"warning: ...\" for what it accepts but may\n"
    "  surprise; exit 1 on any error (with --strict also on a warning), else 0\n"
    "  --key checks the signature as a device holding these keys would: exit 0 signed by\n"
    "  one of them and good, 1 damaged, 3 signed by another key, 4 not signed\n";
const char kExtractUsage[] =
    "usage: fwpack extract PKG SLOT|POSITION OUT [--profile KEY]\n"
    "       fwpack extract PKG --all DIR [--profile KEY]\n"
    "  writes an image out byte for byte (OUT - is standard output); SLOT is a slot of the\n"
    "  profile (uboot, config, kernel, program, activex, ...), update or custom; --all writes\n"
    "  every entry that carries bytes into DIR as POSITION-ROLE.bin\n";

std::string DefaultProfileKey() { return std::to_string(DEVICE_PROFILE_KEY); }

// Splits the words and selects the profile; a non-zero exit status when that failed.
int Prepare(int argc, char** argv, const std::vector<std::string>& flags, const char* usage, size_t minPositional,
            size_t maxPositional, CommandWords* words, const DEVICE_PROFILE_S** profile, std::string* key,
            std::vector<std::string> valueOptions = {}) {
    std::string error;
    valueOptions.push_back("--profile");
    if (!FWPACK_SplitWords(argc, argv, valueOptions, flags, words, &error)) {
        FWPACK_Error(error);
        std::fputs(usage, stderr);
        return FWPACK_USAGE;
    }
    if (words->help) {
        std::fputs(usage, stdout);
        return -1;
    }
    if (words->positional.size() < minPositional || words->positional.size() > maxPositional) {
        std::fputs(usage, stderr);
        return FWPACK_USAGE;
    }
    *key = words->Value("--profile", DefaultProfileKey());
    if (!FWPACK_SelectProfile(*key, profile)) {
        FWPACK_Error("no built-in profile '" + *key + "'");
        return FWPACK_USAGE;
    }
    return 0;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

// JSON strings: package bytes above 0x7E are shown as the code points of the same value.
std::string Json(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
    }
    return out + "\"";
}

// What a position holds: its role on the profile, or the signature entry.
const char* RoleOf(const DEVICE_PROFILE_S* profile, const LoadedPackage& package, uint32_t position) {
    if (position == PKG_SIGNATURE_POSITION && position < package.entries.size() &&
        PKG_EntryName(package.entries[position]) == PKG_SIGNATURE_NAME) {
        return "signature";
    }
    return PKG_PositionRole(profile, position);
}

bool Inside(const FILE_STRUCT_S& entry, uint64_t size) {
    return PKG_CheckEntryPlace(entry, size) != PKG_ENTRY_OUTSIDE_FILE;
}

void PrintJson(const LoadedPackage& package, const DEVICE_PROFILE_S* profile, const std::string& key) {
    const PKG_HEAD_FIELDS_S head = package.Head();
    const uint32_t stored = PKG_ParseCrcSum(head.strCrcSum);
    std::printf("{\n  \"path\": %s,\n  \"size\": %" PRIu64 ",\n", Json(package.path).c_str(), package.Size());
    std::printf("  \"head\": {\"text\": %s, \"fields\": %u, \"inner\": %s, \"note\": %s, \"public\": %s, "
                "\"crcSum\": %s},\n",
                Json(PKG_HeadText(package.bytes.data(), package.bytes.size())).c_str(), head.uiFields,
                Json(head.strInner).c_str(), Json(head.strNote).c_str(), Json(head.strPub).c_str(),
                Json(head.strCrcSum).c_str());
    std::printf("  \"boards\": [");
    const std::vector<std::string> boards = package.Boards();
    for (size_t i = 0; i < boards.size(); ++i) {
        std::printf("%s%s", i == 0 ? "" : ", ", Json(boards[i]).c_str());
    }
    std::printf("],\n  \"profile\": %lu,\n  \"count\": %" PRIu32 ",\n  \"minimumCount\": %" PRIu32 ",\n",
                std::strtoul(key.c_str(), nullptr, 0), package.count, PKG_MinimumCount(profile));
    std::printf("  \"table\": [");
    for (size_t i = 0; i < package.entries.size(); ++i) {
        const FILE_STRUCT_S& entry = package.entries[i];
        const char* role = RoleOf(profile, package, static_cast<uint32_t>(i));
        std::printf("%s\n    {\"position\": %zu, \"name\": %s, \"length\": %" PRIu32 ", \"offset\": %" PRIu32
                    ", \"flashOffset\": %" PRIu32 ", \"role\": %s, \"inside\": %s}",
                    i == 0 ? "" : ",", i, Json(PKG_EntryName(entry)).c_str(), entry.FileLength, entry.FileOffset,
                    entry.FlashOffset, role != nullptr ? Json(role).c_str() : "null",
                    Inside(entry, package.Size()) ? "true" : "false");
    }
    std::printf("%s],\n", package.entries.empty() ? "" : "\n  ");
    std::printf("  \"roles\": {");
    bool first = true;
    for (uint32_t position = 0; position < PKG_MinimumCount(profile); ++position) {
        if (const char* role = PKG_PositionRole(profile, position)) {
            std::printf("%s%s: %" PRIu32, first ? "" : ", ", Json(role).c_str(), position);
            first = false;
        }
    }
    std::printf("},\n  \"checksum\": {\"stored\": %" PRIu32 ", \"counted\": %" PRIu32 ", \"match\": %s},\n",
                stored, package.crcCounted, stored == package.crcCounted ? "true" : "false");
    const PKG_SIG_RESULT_S signature = FWPACK_CheckSignature(package.path, {});
    if (signature.bSigned) {
        std::printf("  \"signature\": {\"signed\": true, \"keyId\": %s, \"shortKeyId\": %s}\n}\n",
                    Json(PKG_HexKeyId(signature.keyId)).c_str(), Json(PKG_ShortKeyId(signature.keyId)).c_str());
    } else {
        std::printf("  \"signature\": {\"signed\": false, \"keyId\": null, \"shortKeyId\": null%s}\n}\n",
                    signature.eStatus == PKG_SIG_DAMAGED ? (", \"damaged\": " + Json(signature.strReason)).c_str() : "");
    }
}

void PrintText(const LoadedPackage& package, const DEVICE_PROFILE_S* profile, const std::string& key) {
    const std::string_view headText = PKG_HeadText(package.bytes.data(), package.bytes.size());
    const PKG_HEAD_FIELDS_S fields = package.Head();
    const uint32_t stored = PKG_ParseCrcSum(fields.strCrcSum);
    std::printf("package: %s (%" PRIu64 " bytes)\n", package.path.c_str(), package.Size());
    std::printf("head: %s%s\n", PKG_Printable(headText).c_str(),
                headText.size() == PKG_HEAD_LEN ? " (no NUL byte)" : "");
    std::printf("  inner version:  %s\n", PKG_Printable(fields.strInner).c_str());
    std::printf("  note:           %s\n", PKG_Printable(fields.strNote).c_str());
    std::printf("  public version: %s\n", PKG_Printable(fields.strPub).c_str());
    std::printf("  crcSum:         %s (%s)%s\n", PKG_Printable(fields.strCrcSum).c_str(), Hex32(stored).c_str(),
                fields.uiFields < 4 ? " (field missing)" : "");

    const std::vector<std::string> boards = package.Boards();
    std::printf("compatibility list: %zu board type(s)\n", boards.size());
    for (size_t i = 0; i < boards.size(); ++i) {
        const char* note = i >= PKG_COMPAT_MAX_ENTRIES             ? " (past the 64th: never examined)"
                           : boards[i].size() > PKG_BOARD_MATCH_LEN ? " (matched on its first 19 characters)"
                                                                    : "";
        std::printf("  %s%s\n", PKG_Printable(boards[i]).c_str(), note);
    }

    std::printf("count: %" PRIu32 " (profile %s reads positions below %" PRIu32 ")\n", package.count, key.c_str(),
                PKG_MinimumCount(profile));
    std::printf("  %3s  %-24s %10s %10s %10s  %s\n", "pos", "name", "length", "offset", "flash", "role");
    constexpr size_t kShown = 1024;
    for (size_t i = 0; i < package.entries.size() && i < kShown; ++i) {
        const FILE_STRUCT_S& entry = package.entries[i];
        const char* role = RoleOf(profile, package, static_cast<uint32_t>(i));
        std::printf("  %3zu  %-24s %10" PRIu32 " 0x%08" PRIX32 " 0x%08" PRIX32 "  %s%s\n", i,
                    PKG_Printable(PKG_EntryName(entry)).c_str(), entry.FileLength, entry.FileOffset,
                    entry.FlashOffset, role != nullptr ? role : "-",
                    Inside(entry, package.Size()) ? "" : " (outside the file)");
    }
    if (package.entries.size() > kShown) {
        std::printf("  ... %zu more entries\n", package.entries.size() - kShown);
    }
    if (package.entries.size() < package.count) {
        std::printf("  %" PRIu32 " entries lie past the end of the file\n",
                    package.count - static_cast<uint32_t>(package.entries.size()));
    }
    std::printf("checksum: stored %s, counted %s (%s)\n", Hex32(stored).c_str(), Hex32(package.crcCounted).c_str(),
                stored == package.crcCounted ? "match" : "MISMATCH");
    std::printf("signature: %s\n", FWPACK_SignatureText(FWPACK_CheckSignature(package.path, {})).c_str());
}

// The table position a word names: a number, a slot of the profile, "update" or "custom".
bool PositionOf(const std::string& word, const DEVICE_PROFILE_S* profile, uint32_t* position) {
    uint64_t number = 0;
    PROFILE_SLOT_E slot;
    if (SYS_ParseNumber(word, UINT32_MAX, &number)) {
        *position = static_cast<uint32_t>(number);
    } else if (word == "update") {
        *position = PKG_UpdateToolPosition(profile);
    } else if (word == "custom") {
        *position = PKG_CustomPosition(profile);
    } else if (PKG_SlotFromName(word, &slot) && profile->astSlot[slot].pszDevice != nullptr) {
        *position = PKG_SlotPosition(profile, slot);
    } else {
        return false;
    }
    return true;
}

// File name of an extracted entry: its position and role, never the package's own name
// (a name from the package could point anywhere).
std::string ExtractName(uint32_t position, const DEVICE_PROFILE_S* profile, const LoadedPackage& package) {
    const char* known = RoleOf(profile, package, position);
    std::string role = known != nullptr ? known : "entry";
    for (char& c : role) {
        c = c == ' ' ? '-' : c;
    }
    return std::to_string(position) + "-" + role + ".bin";
}

bool WriteEntry(const LoadedPackage& package, uint32_t position, const std::string& out, std::string* error) {
    if (position >= package.entries.size() || package.entries[position].FileLength == 0) {
        *error = "position " + std::to_string(position) + " carries no image";
        return false;
    }
    const FILE_STRUCT_S& entry = package.entries[position];
    if (!Inside(entry, package.Size())) {
        *error = "entry " + std::to_string(position) + " runs past the end of the file";
        return false;
    }
    return FWPACK_WriteFile(out, package.bytes, entry.FileOffset, entry.FileLength, error);
}

}  // namespace

int FWPACK_Info(int argc, char** argv) {
    CommandWords words;
    const DEVICE_PROFILE_S* profile = nullptr;
    std::string key;
    const int prepared = Prepare(argc, argv, {"--json"}, kInfoUsage, 1, 1, &words, &profile, &key);
    if (prepared != 0) {
        return prepared < 0 ? FWPACK_OK : prepared;
    }
    LoadedPackage package;
    std::string error;
    if (!FWPACK_LoadPackage(words.positional[0], &package, &error)) {
        return FWPACK_Error(error);
    }
    if (words.Has("--json")) {
        PrintJson(package, profile, key);
    } else {
        PrintText(package, profile, key);
    }
    return FWPACK_OK;
}

int FWPACK_Verify(int argc, char** argv) {
    CommandWords words;
    const DEVICE_PROFILE_S* profile = nullptr;
    std::string key;
    const int prepared = Prepare(argc, argv, {"--strict"}, kVerifyUsage, 1, 1, &words, &profile, &key, {"--key"});
    if (prepared != 0) {
        return prepared < 0 ? FWPACK_OK : prepared;
    }
    LoadedPackage package;
    std::string error;
    if (!FWPACK_LoadPackage(words.positional[0], &package, &error)) {
        return FWPACK_Error(error);
    }
    std::vector<std::string> keyFiles;
    for (const auto& [option, value] : words.options) {
        if (option == "--key") {
            keyFiles.push_back(value);
        }
    }
    std::vector<PKG_PUBLIC_KEY_S> keys;
    if (!FWPACK_LoadPublicKeys(keyFiles, &keys, &error)) {
        return FWPACK_Error(error);
    }
    unsigned errors = 0;
    unsigned warnings = 0;
    for (const PKG_FINDING_S& finding : PKG_Lint(package.View(), profile)) {
        const bool isError = finding.eSeverity == PKG_SEVERITY_ERROR;
        (isError ? errors : warnings) += 1;
        std::printf("%s: %s\n", isError ? "error" : "warning", finding.strText.c_str());
    }
    const PKG_SIG_RESULT_S signature = FWPACK_CheckSignature(package.path, keys);
    // An unsigned package checked without keys reads as it always did.
    if (!keys.empty() || signature.eStatus != PKG_SIG_UNSIGNED) {
        std::printf("signature: %s%s\n", FWPACK_SignatureText(signature).c_str(),
                    keys.empty() && signature.bSigned ? " (not checked: no --key)" : "");
    }
    const bool refused = errors > 0 || (warnings > 0 && words.Has("--strict"));
    if (refused) {
        std::printf("%s: FAILED: %u error(s), %u warning(s)\n", package.path.c_str(), errors, warnings);
        return FWPACK_FAILED;
    }
    if (!keys.empty() && signature.eStatus != PKG_SIG_GOOD) {
        std::printf("%s: FAILED: %s\n", package.path.c_str(), FWPACK_SignatureText(signature).c_str());
        return FWPACK_SignatureStatus(signature);
    }
    std::printf("%s: OK (checksum %s, %" PRIu32 " entries, %u warning(s))\n", package.path.c_str(),
                Hex32(package.crcCounted).c_str(), package.count, warnings);
    return FWPACK_OK;
}

int FWPACK_Extract(int argc, char** argv) {
    CommandWords words;
    const DEVICE_PROFILE_S* profile = nullptr;
    std::string key;
    const int prepared = Prepare(argc, argv, {"--all"}, kExtractUsage, 2, 3, &words, &profile, &key);
    if (prepared != 0) {
        return prepared < 0 ? FWPACK_OK : prepared;
    }
    const bool all = words.Has("--all");
    if (words.positional.size() != (all ? 2u : 3u)) {
        std::fputs(kExtractUsage, stderr);
        return FWPACK_USAGE;
    }
    uint32_t position = 0;
    if (!all && !PositionOf(words.positional[1], profile, &position)) {
        return FWPACK_Error("unknown slot or position '" + words.positional[1] + "'");
    }
    LoadedPackage package;
    std::string error;
    if (!FWPACK_LoadPackage(words.positional[0], &package, &error)) {
        return FWPACK_Error(error);
    }
    if (!all) {
        return WriteEntry(package, position, words.positional[2], &error) ? FWPACK_OK : FWPACK_Error(error);
    }
    const std::string dir = words.positional[1];
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return FWPACK_Error("cannot create " + dir + ": " + std::strerror(errno));
    }
    int result = FWPACK_OK;
    unsigned written = 0;
    for (uint32_t i = 0; i < package.entries.size(); ++i) {
        if (package.entries[i].FileLength == 0) {
            continue;
        }
        const std::string out = dir + "/" + ExtractName(i, profile, package);
        if (!WriteEntry(package, i, out, &error)) {
            result = FWPACK_Error(error);
            continue;
        }
        std::printf("%s (%" PRIu32 " bytes)\n", out.c_str(), package.entries[i].FileLength);
        ++written;
    }
    if (written == 0 && result == FWPACK_OK) {
        return FWPACK_Error(package.path + " carries no image");
    }
    return result;
}
