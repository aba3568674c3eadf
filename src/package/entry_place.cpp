/*
 * Judges an entry's place from its offset, its length and the file's size, and applies the same
 * judgement to the records a count leaves out.
 */
#include "package/entry_place.h"

PKG_ENTRY_PLACE_E PKG_CheckEntryPlace(const FILE_STRUCT_S& entry, uint64_t fileSize) {
    if (entry.FileLength == 0) {
        return PKG_ENTRY_ABSENT;
    }
    // The sum is formed in 64 bits: 0xFFFFFFF0 + 0x20 gives 0x100000010 instead of wrapping to
    // 0x10 and passing as inside.
    if (static_cast<uint64_t>(entry.FileOffset) + entry.FileLength > fileSize) {
        return PKG_ENTRY_OUTSIDE_FILE;
    }
    if (entry.FileOffset < PKG_CRC_OFFSET) {
        return PKG_ENTRY_BELOW_CRC;
    }
    return PKG_ENTRY_INSIDE;
}

const char* PKG_EntryPlaceText(PKG_ENTRY_PLACE_E place) {
    switch (place) {
    case PKG_ENTRY_OUTSIDE_FILE:
        return "lies outside the package file";
    case PKG_ENTRY_BELOW_CRC:
        return "starts below offset 4096, outside the package checksum";
    default:
        return "";
    }
}

uint32_t PKG_FindCutEntry(uint32_t count, const FILE_STRUCT_S* records, uint32_t recordCount, uint64_t fileSize) {
    for (uint32_t i = 0; i < recordCount; ++i) {
        if (PKG_CheckEntryPlace(records[i], fileSize) == PKG_ENTRY_INSIDE) {
            // A table position, not an index into records: count 3 and i 2 give 5.
            return count + i;
        }
    }
    return PKG_NO_POSITION;
}
