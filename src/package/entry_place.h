// Where a sub-image entry lies in its package file, judged from the entry and the file's
// size alone. The update job and the package tool's verify share this one rule.
#pragma once
#include <cstdint>

#include "package/package_format.h"

enum PKG_ENTRY_PLACE_E {
    PKG_ENTRY_ABSENT = 0,   // FileLength 0: the package carries no such image
    PKG_ENTRY_INSIDE,       // from offset 4096 on and wholly inside the file
    PKG_ENTRY_OUTSIDE_FILE, // FileOffset + FileLength passes the end of the file
    PKG_ENTRY_BELOW_CRC,    // starts below offset 4096, where the checksum does not reach
};

// The place of an entry as stored in the table (not as PKG_FILE_TABLE_S::Entry() answers it)
// in a file of fileSize bytes. Only PKG_ENTRY_ABSENT and PKG_ENTRY_INSIDE are usable: an
// entry in either of the other two places makes the package damaged for any step that
// would read it. Outside the file is judged first.
PKG_ENTRY_PLACE_E PKG_CheckEntryPlace(const FILE_STRUCT_S& entry, uint64_t fileSize);

// Why a damaged entry is refused ("lies outside the package file", ...); "" for the
// usable places.
const char* PKG_EntryPlaceText(PKG_ENTRY_PLACE_E place);

inline constexpr uint32_t PKG_NO_POSITION = UINT32_MAX;

// A count below the positions a profile reads (it lies outside the checksum) is cut when a
// record it leaves out still holds a usable entry: bytes inside the file, from offset 4096
// on. Such a table would hide an image the package carries; the device refuses it before
// anything is stopped or written, and the package tool's verify calls it an error.
// records[i] is the table record at position count + i, as far as the file holds them below
// the profile's minimum count. The first position that holds such an entry, or
// PKG_NO_POSITION when the count leaves out nothing.
uint32_t PKG_FindCutEntry(uint32_t count, const FILE_STRUCT_S* records, uint32_t recordCount, uint64_t fileSize);
