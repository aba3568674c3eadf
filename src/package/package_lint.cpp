#include "package/package_lint.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/image_type.h"
#include "package/delta_format.h"
#include "package/entry_place.h"
#include "package/signature.h"
#include "package/version.h"

namespace {

struct Findings {
    std::vector<PKG_FINDING_S> list;
    void Error(std::string text) { list.push_back({PKG_SEVERITY_ERROR, std::move(text)}); }
    void Warning(std::string text) { list.push_back({PKG_SEVERITY_WARNING, std::move(text)}); }
};

std::string EntryLabel(const FILE_STRUCT_S& entry, uint32_t position) {
    return "entry " + std::to_string(position) + " (" + PKG_Printable(PKG_EntryName(entry)) + ")";
}

// The kinds whose image an "all" update writes to a slot, with the word a person knows them
// by; the slot is the kind's (common/profile.h).
struct AllSlot {
    IMAGE_TYPE_E eKind;
    const char* pszName;
};
constexpr AllSlot kAllSlots[] = {
    {IMAGE_TYPE_UIMAGE, "kernel"},
    {IMAGE_TYPE_PROGRAM, "program"},
    {IMAGE_TYPE_ACTIVEX, "ActiveX"},
};

bool Carries(const PKG_VIEW_S& view, uint32_t position) {
    return position < view.uiEntries && PKG_CheckEntryPlace(view.entry(position), view.ullFileSize) == PKG_ENTRY_INSIDE;
}

// The count: not 0, a table inside the file, and no fewer entries than the device reads
// (and then no entry left out that the file holds). False when nothing more can be judged.
bool LintCount(const PKG_VIEW_S& view, const DEVICE_PROFILE_S* profile, Findings* out) {
    if (view.uiCount == 0) {
        out->Error("count is 0: the device refuses the package");
        return false;
    }
    if (PKG_TABLE_OFFSET + uint64_t{view.uiCount} * PKG_ENTRY_LEN > view.ullFileSize) {
        out->Error("the table of " + std::to_string(view.uiCount) + " entries runs past the end of the file");
    }
    const uint32_t minimum = PKG_MinimumCount(profile);
    if (view.uiCount >= minimum) {
        return true;
    }
    out->Error("count is " + std::to_string(view.uiCount) + ", below " + std::to_string(minimum) +
               ": the device reads positions up to " + std::to_string(minimum - 1) + " and takes those from " +
               std::to_string(view.uiCount) + " on as absent");
    // The records the count leaves out, as far as the bytes at hand hold them.
    std::vector<FILE_STRUCT_S> past;
    for (uint64_t at = PKG_TABLE_OFFSET + uint64_t{view.uiCount} * PKG_ENTRY_LEN;
         past.size() < minimum - view.uiCount && at + PKG_ENTRY_LEN <= view.headLength; at += PKG_ENTRY_LEN) {
        past.push_back(PKG_DecodeEntry(view.pHead + at));
    }
    const uint32_t cut =
        PKG_FindCutEntry(view.uiCount, past.data(), static_cast<uint32_t>(past.size()), view.ullFileSize);
    if (cut != PKG_NO_POSITION) {
        out->Error("count " + std::to_string(view.uiCount) + " leaves out entry " + std::to_string(cut) + " (" +
                   PKG_Printable(PKG_EntryName(past[cut - view.uiCount])) +
                   "), which the file holds: the device refuses the package as damaged");
    }
    return true;
}

// A broken table can hold millions of bad entries: the first few are named, the rest
// counted.
class EntryFaults {
public:
    explicit EntryFaults(Findings* out) : out_(out) {}
    // The count of the faults not named.
    void Close() {
        if (unnamed_ > 0) {
            out_->Error(std::to_string(unnamed_) + " more entries with the faults above");
        }
    }
    void Report(std::string text) {
        if (++reported_ <= kNamed) {
            out_->Error(std::move(text));
        } else {
            ++unnamed_;
        }
    }

private:
    static constexpr unsigned kNamed = 10;
    Findings* out_;
    unsigned reported_ = 0;
    unsigned unnamed_ = 0;
};

// Where the entry lies: inside the file and under the checksum.
void LintPlace(const PKG_VIEW_S& view, const FILE_STRUCT_S& entry, uint32_t i, EntryFaults* faults) {
    switch (PKG_CheckEntryPlace(entry, view.ullFileSize)) {
    case PKG_ENTRY_OUTSIDE_FILE:
        faults->Report(EntryLabel(entry, i) + " runs past the end of the file: offset " +
                       std::to_string(entry.FileOffset) + " + length " + std::to_string(entry.FileLength) + " > " +
                       std::to_string(view.ullFileSize) + " bytes");
        break;
    case PKG_ENTRY_BELOW_CRC:
        faults->Report(EntryLabel(entry, i) + " starts at offset " + std::to_string(entry.FileOffset) +
                       ", below 4096: its first bytes are outside the checksum");
        break;
    case PKG_ENTRY_ABSENT:
    case PKG_ENTRY_INSIDE:
        break;
    }
}

// What the entry's position means: read by the device, or the signature's.
void LintRole(const PKG_VIEW_S& view, const DEVICE_PROFILE_S* profile, const FILE_STRUCT_S& entry, uint32_t i,
              EntryFaults* faults) {
    // The signature entry is read by the signature check, by no profile.
    if (i == PKG_SIGNATURE_POSITION && PKG_EntryName(entry) == PKG_SIGNATURE_NAME) {
        uint64_t blockAt = 0;
        std::string reason;
        if (PKG_LocateSignature(view.uiCount, entry, view.ullFileSize, &blockAt, &reason) != PKG_SIG_GOOD) {
            faults->Report(reason);
        }
        return;
    }
    // A delta package's body is read by the rebuild, by no profile either.
    if (i == PKG_DELTA_POSITION && PKG_IsDeltaEntry(entry)) {
        return;
    }
    const char* role = PKG_PositionRole(profile, i);
    if (entry.FileLength != 0 && role == nullptr) {
        faults->Report(EntryLabel(entry, i) + " carries " + std::to_string(entry.FileLength) + " bytes at position " +
                       std::to_string(i) + ", which the device never reads");
    }
    // A named slot entry without bytes is an image that went missing on the way in;
    // the update tool and custom package entries say "absent" with length 0.
    if (entry.FileLength == 0 && entry.FileName[0] != '\0' && role != nullptr &&
        i != PKG_UpdateToolPosition(profile) && i != PKG_CustomPosition(profile)) {
        faults->Report(EntryLabel(entry, i) + " is an image of length 0");
    }
}

void LintTable(const PKG_VIEW_S& view, const DEVICE_PROFILE_S* profile, Findings* out) {
    if (!LintCount(view, profile, out)) {
        return;
    }
    EntryFaults faults(out);
    for (uint32_t i = 0; i < view.uiEntries; ++i) {
        const FILE_STRUCT_S entry = view.entry(i);
        LintPlace(view, entry, i, &faults);
        LintRole(view, profile, entry, i, &faults);
    }
    faults.Close();
}

// A text that the device compares or logs byte for byte: anything but printable ASCII is
// taken as it is (the device's log escapes control characters), but other programs that show
// the version may not agree on what it says.
void LintText(const std::string& what, std::string_view text, Findings* out) {
    if (!PKG_IsPrintableAscii(text)) {
        out->Warning(what + " '" + PKG_Printable(text) +
                     "' holds bytes outside printable ASCII: the device takes them as they are, other programs "
                     "may show them otherwise");
    }
}

void LintHead(const PKG_VIEW_S& view, Findings* out) {
    const PKG_HEAD_FIELDS_S fields = PKG_SplitHead(PKG_HeadText(view.pHead, view.headLength));
    LintText("the inner version", fields.strInner, out);
    if (fields.uiFields >= 2) {
        LintText("the note", fields.strNote, out);
    }
    const std::string& pub = fields.strPub;
    VER_INFO_S parsed;
    if (!PKG_VersionTakenAsNewer(pub.c_str()) && VER_Parse(pub.c_str(), &parsed) == 0) {
        out->Error("public version '" + PKG_Printable(pub) + "' is refused by the device (\"Invalid img version " +
                   PKG_Printable(pub) + "\")");
    } else {
        LintText("the public version", pub, out);
    }
    if (fields.uiFields < 4) {
        out->Error("the head has no crcSum field: the device expects the checksum 0x00000000");
    }
    const uint32_t stored = PKG_ParseCrcSum(fields.strCrcSum);
    // An unsigned number above the signed range saturates on the device and never matches.
    const std::string& text = fields.strCrcSum;
    if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
        if (value > INT32_MAX && value <= UINT32_MAX) {
            out->Warning("crcSum " + text + " is above 2147483647: the device reads it as 2147483647 (0x7FFFFFFF); write " +
                         std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))) + " instead");
        }
    }
    if (view.bCrcCounted && stored != view.uiCrcCounted) {
        out->Error("checksum mismatch: stored " + PKG_Hex32(stored) + ", counted " + PKG_Hex32(view.uiCrcCounted));
    }
}

void LintBoards(const PKG_VIEW_S& view, Findings* out) {
    const std::vector<std::string> boards = PKG_SplitBoards(PKG_CompatText(view.pHead, view.headLength));
    for (size_t i = 0; i < boards.size(); ++i) {
        const unsigned index = static_cast<unsigned>(i) + 1;
        if (index > PKG_COMPAT_MAX_ENTRIES) {
            out->Warning("board type " + std::to_string(index) + " (" + PKG_Printable(boards[i]) +
                         ") is past the 64th: the device never examines it");
        } else {
            LintText("board type " + std::to_string(index), boards[i], out);
        }
    }
    if (boards.empty()) {
        out->Error("the compatibility list is empty: no board accepts the package");
    }
}

void LintAllSet(const PKG_VIEW_S& view, const DEVICE_PROFILE_S* profile, Findings* out) {
    const uint32_t allSet = IMAGE_MASK_ALL & profile->uiImageMask;
    for (const AllSlot& kind : kAllSlots) {
        const PROFILE_SLOT_E slot = COM_KindSlot(kind.eKind);
        if ((allSet & IMAGE_MASK(kind.eKind)) == 0 || profile->astSlot[slot].pszDevice == nullptr) {
            continue;
        }
        const uint32_t position = PKG_SlotPosition(profile, slot);
        if (!Carries(view, position)) {
            out->Warning(std::string("no ") + kind.pszName + " image (position " + std::to_string(position) +
                         "): an update of \"all\" leaves that partition as it is");
        }
    }
    // OEM content has no slot: it arrives with the ActiveX image and the custom package.
    if ((allSet & IMAGE_MASK_OEM) != 0 && !Carries(view, PKG_SlotPosition(profile, PROFILE_SLOT_ACTIVEX)) &&
        !Carries(view, PKG_CustomPosition(profile))) {
        out->Warning("no ActiveX image and no custom package: an update of \"all\" brings no OEM content");
    }
}

}  // namespace

bool PKG_IsPrintableAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

std::string PKG_NotPackageReason(const PKG_VIEW_S& view) {
    if (view.ullFileSize < PKG_CRC_OFFSET) {
        return std::to_string(view.ullFileSize) + " bytes, shorter than the 4096 bytes of head and table";
    }
    const std::string_view head = PKG_HeadText(view.pHead, view.headLength);
    if (head.empty()) {
        return "the version head is empty";
    }
    if (head.find('$') == std::string_view::npos) {
        return "the version head has no \"$\"-separated fields";
    }
    return {};
}

std::vector<PKG_FINDING_S> PKG_Lint(const PKG_VIEW_S& view, const DEVICE_PROFILE_S* profile) {
    Findings findings;
    LintHead(view, &findings);
    LintBoards(view, &findings);
    LintTable(view, profile, &findings);
    // A delta carries its images in its body: the rebuilt package is judged for them.
    const bool delta = view.uiEntries > PKG_DELTA_POSITION && PKG_IsDeltaEntry(view.entry(PKG_DELTA_POSITION));
    if (view.uiCount != 0 && !delta) {
        LintAllSet(view, profile, &findings);
    }
    return findings.list;
}

std::string PKG_Printable(std::string_view text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

std::string PKG_Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}
