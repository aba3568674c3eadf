#include "package/package_format.h"

#include <algorithm>
#include <cstring>

namespace {

// A place whose entry the program reads: one an image kind is written to (the others,
// slots of data only, are never read).
bool IsReadPlace(const COM_PLACE_S& place) { return place.eKind != IMAGE_TYPE_BUTT; }

// A read place on the profile: a table position of no slot, or a slot the profile has.
bool ProfileHas(const DEVICE_PROFILE_S* profile, const COM_PLACE_S& place) {
    return IsReadPlace(place) &&
           (place.eSlot == PROFILE_SLOT_BUTT || profile->astSlot[place.eSlot].pszDevice != nullptr);
}

std::string Cut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

}  // namespace

FILE_STRUCT_S PKG_DecodeEntry(const uint8_t* bytes) {
    FILE_STRUCT_S entry{};
    std::memcpy(entry.FileName, bytes, sizeof entry.FileName);
    // Log lines print the name; a name that fills its field must not run into the numbers.
    entry.FileName[sizeof entry.FileName - 1] = '\0';
    entry.FileLength = COM_GetLe32(bytes + 128);
    entry.FileOffset = COM_GetLe32(bytes + 132);
    entry.FlashOffset = COM_GetLe32(bytes + 136);
    entry.uiSpare = COM_GetLe32(bytes + 140);
    return entry;
}

void PKG_EncodeEntry(const FILE_STRUCT_S& entry, uint8_t* bytes) {
    std::memcpy(bytes, entry.FileName, sizeof entry.FileName);
    COM_PutLe32(bytes + 128, entry.FileLength);
    COM_PutLe32(bytes + 132, entry.FileOffset);
    COM_PutLe32(bytes + 136, entry.FlashOffset);
    COM_PutLe32(bytes + 140, entry.uiSpare);
}

std::string PKG_EntryName(const FILE_STRUCT_S& entry) {
    return std::string(entry.FileName, strnlen(entry.FileName, sizeof entry.FileName));
}

uint32_t PKG_EntriesInFile(uint32_t count, uint64_t fileSize) {
    if (fileSize <= PKG_TABLE_OFFSET) {
        return 0;
    }
    const uint64_t bytes = fileSize - PKG_TABLE_OFFSET;
    // Rounds up so that a cut last entry counts: 200 bytes after the table offset give (200 + 143)
    // / 144 = 2. The minimum is taken in 64 bits, and the result never exceeds count, so the
    // narrowing loses nothing.
    const uint64_t entries = (bytes + PKG_ENTRY_LEN - 1) / PKG_ENTRY_LEN;
    return static_cast<uint32_t>(std::min<uint64_t>(count, entries));
}

FILE_STRUCT_S PKG_GetFileEntry(const FILE_STRUCT_S* table, uint32_t count, uint64_t fileSize,
                               uint32_t position) {
    if (table == nullptr || position >= count) {
        return FILE_STRUCT_S{};
    }
    const FILE_STRUCT_S& entry = table[position];
    // Summed in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits and
    // pass. An entry that ends exactly at fileSize is kept.
    if (static_cast<uint64_t>(entry.FileOffset) + entry.FileLength > fileSize) {
        return FILE_STRUCT_S{};
    }
    return entry;
}

FILE_STRUCT_S PKG_FILE_TABLE_S::Entry(uint32_t position) const {
    return PKG_GetFileEntry(pstFileStruct.get(), uiHeld, ullFileSize, position);
}

FILE_STRUCT_S PKG_FILE_TABLE_S::RawEntry(uint32_t position) const {
    if (!pstFileStruct || position >= uiHeld) {
        return FILE_STRUCT_S{};
    }
    return pstFileStruct[position];
}

uint32_t PKG_SlotPosition(const DEVICE_PROFILE_S* profile, PROFILE_SLOT_E slot) {
    return profile->astSlot[slot].uiFileIndex;
}

uint32_t PKG_UpdateToolPosition(const DEVICE_PROFILE_S* profile) {
    return COM_PlacePosition(profile, *COM_KindPlace(IMAGE_TYPE_UPDATE));
}

uint32_t PKG_CustomPosition(const DEVICE_PROFILE_S* profile) {
    return COM_PlacePosition(profile, *COM_KindPlace(IMAGE_TYPE_OEM));
}

uint32_t PKG_MinimumCount(const DEVICE_PROFILE_S* profile) {
    uint32_t highest = 0;
    for (const COM_PLACE_S& place : COM_PLACES) {
        if (ProfileHas(profile, place)) {
            highest = std::max(highest, COM_PlacePosition(profile, place));
        }
    }
    return highest + 1;
}

const char* PKG_PositionRole(const DEVICE_PROFILE_S* profile, uint32_t position) {
    // The places of no slot first: the update program and the custom package are read at
    // their positions whatever slot a profile puts there too.
    for (bool ofSlot : {false, true}) {
        for (const COM_PLACE_S& place : COM_PLACES) {
            if ((place.eSlot != PROFILE_SLOT_BUTT) == ofSlot && ProfileHas(profile, place) &&
                COM_PlacePosition(profile, place) == position) {
                return place.pszName;
            }
        }
    }
    return nullptr;
}

const char* PKG_SlotName(PROFILE_SLOT_E slot) {
    const COM_PLACE_S* place = COM_SlotPlace(slot);
    return place != nullptr ? place->pszName : nullptr;
}

// Leaves *position untouched when it returns false.
bool PKG_PositionFromRole(const DEVICE_PROFILE_S* profile, std::string_view role, uint32_t* position) {
    for (uint32_t candidate = 0; candidate < PKG_MinimumCount(profile); ++candidate) {
        if (const char* name = PKG_PositionRole(profile, candidate); name != nullptr && role == name) {
            *position = candidate;
            return true;
        }
    }
    return false;
}

std::vector<std::string> PKG_RoleNames(const DEVICE_PROFILE_S* profile) {
    std::vector<std::string> names;
    for (uint32_t position = 0; position < PKG_MinimumCount(profile); ++position) {
        if (const char* name = PKG_PositionRole(profile, position)) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::vector<std::string> PKG_SplitBoards(std::string_view list) {
    std::vector<std::string> boards;
    // "a$$b" gives "a" from 0 to 1, nothing at 2, then "b" from 3 to 4; start becomes 5, past the
    // size, and the loop ends. An empty list ends after one pass with no boards.
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find('$', start), list.size());
        if (end > start) {
            boards.emplace_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return boards;
}

std::string_view PKG_HeadText(const uint8_t* file, size_t fileLength) {
    const size_t field = std::min(fileLength, PKG_HEAD_LEN);
    const char* text = reinterpret_cast<const char*>(file);
    return std::string_view(text, strnlen(text, field));
}

std::string_view PKG_CompatText(const uint8_t* file, size_t fileLength) {
    // Without this test the subtraction below would wrap for a file shorter than the offset.
    if (fileLength <= PKG_COMPAT_OFFSET) {
        return {};
    }
    const size_t field = std::min(fileLength - PKG_COMPAT_OFFSET, PKG_COMPAT_LEN);
    const char* text = reinterpret_cast<const char*>(file + PKG_COMPAT_OFFSET);
    return std::string_view(text, strnlen(text, field));
}

PKG_HEAD_FIELDS_S PKG_SplitHead(std::string_view head) {
    PKG_HEAD_FIELDS_S fields;
    std::string* targets[] = {&fields.strInner, &fields.strNote, &fields.strPub, &fields.strCrcSum};
    const size_t limits[] = {PKG_INNER_MAX, PKG_NOTE_MAX, PKG_PUB_MAX, PKG_CRCSUM_MAX};
    head = head.substr(0, head.find('\0'));
    // An empty head reports 0 fields; the loop would have counted one empty field.
    if (head.empty()) {
        return fields;
    }
    size_t start = 0;
    for (unsigned index = 0; index < 4; ++index) {
        const size_t end = head.find('$', start);
        *targets[index] = Cut(head.substr(start, end == std::string_view::npos ? head.npos : end - start),
                              limits[index]);
        fields.uiFields = index + 1;
        if (end == std::string_view::npos) {
            break;
        }
        // At most head.size(), so the next substr stays valid: "A$" gives "A" and an empty second
        // field, with uiFields 2.
        start = end + 1;
    }
    return fields;
}

uint32_t PKG_ParseCrcSum(std::string_view text) {
    size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Magnitudes beyond 2^31 saturate; the bound keeps the sum from overflowing.
    constexpr int64_t kBound = int64_t{1} << 32;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = std::min(kBound, magnitude * 10 + (text[i] - '0'));
    }
    int64_t value = negative ? -magnitude : magnitude;
    // "3000000000" becomes 2147483647 (0x7FFFFFFF), and "-1" becomes 0xFFFFFFFF. A text without
    // digits gives 0.
    value = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}
