// Firmware package layout: the version head, the compatibility list, the sub-image table
// and where each entry sits. Everything here is a pure function over bytes or over the
// profile, so the reader, the package tool and a fuzzer share one definition.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.h"  // the format's numbers: COM_GetLe32, COM_PutLe32
#include "common/profile.h"

inline constexpr size_t PKG_HEAD_LEN = 256;             // version head, offset 0
inline constexpr size_t PKG_COMPAT_OFFSET = 256;        // compatibility list
inline constexpr size_t PKG_COMPAT_LEN = 1792;
inline constexpr size_t PKG_COUNT_OFFSET = 2048;        // number of table entries
inline constexpr size_t PKG_TABLE_OFFSET = 2052;        // first table entry
inline constexpr size_t PKG_ENTRY_LEN = 144;
inline constexpr size_t PKG_CRC_OFFSET = 4096;          // the checksum covers the rest of the file
inline constexpr size_t PKG_IO_CHUNK = 262144;          // one buffer for every pass over a package

// Head fields and the characters each one keeps.
inline constexpr size_t PKG_INNER_MAX = 128;
inline constexpr size_t PKG_NOTE_MAX = 32;
inline constexpr size_t PKG_PUB_MAX = 128;
inline constexpr size_t PKG_CRCSUM_MAX = 16;

// Compatibility list: entries examined, characters compared per entry.
inline constexpr unsigned PKG_COMPAT_MAX_ENTRIES = 64;
inline constexpr size_t PKG_BOARD_MATCH_LEN = 19;

// One sub-image table entry, byte for byte as in the file (little-endian fields).
struct FILE_STRUCT_S {
    char FileName[128];
    uint32_t FileLength;   // 0: absent
    uint32_t FileOffset;   // from the start of the package file
    uint32_t FlashOffset;  // handed to the image writer unchanged
    uint32_t uiSpare;
};
static_assert(sizeof(FILE_STRUCT_S) == PKG_ENTRY_LEN, "table entries are 144 bytes");

// The sub-image table of one package as the reader found it. Entries are looked up by
// position through Entry(), which answers an all-zero (absent) entry for any position the
// package does not really carry: at or beyond the count, or with bytes past the end of
// the file. Only table records that lie inside the file are held in memory (uiHeld <=
// uiCount); the others read as zero anyway. An entry that a step would use and that lies
// outside the file or below offset 4096 is not taken as absent, though: the package is
// damaged, and the update refuses it before anything is erased (PKG_CheckEntryPlace on
// RawEntry()); Entry()'s zero is only what an unchecked reader would see.
struct PKG_FILE_TABLE_S {
    std::unique_ptr<FILE_STRUCT_S[]> pstFileStruct;
    uint32_t uiCount = 0;      // count as stored in the package
    uint32_t uiHeld = 0;       // entries in pstFileStruct
    uint64_t ullFileSize = 0;  // size of the package file when the table was read

    explicit operator bool() const { return pstFileStruct != nullptr; }
    FILE_STRUCT_S Entry(uint32_t position) const;
    // The entry as the table stores it (all zero only for positions it does not hold).
    FILE_STRUCT_S RawEntry(uint32_t position) const;
    void Reset() { *this = PKG_FILE_TABLE_S{}; }
};

// The entry at position, or an all-zero entry when position >= count or the entry's
// FileOffset + FileLength passes fileSize. table may be null when count is 0.
FILE_STRUCT_S PKG_GetFileEntry(const FILE_STRUCT_S* table, uint32_t count, uint64_t fileSize,
                               uint32_t position);

// FileName up to its NUL, never more than its 128 bytes.
std::string PKG_EntryName(const FILE_STRUCT_S& entry);

// Decodes one 144-byte entry; the name is always left NUL-terminated.
FILE_STRUCT_S PKG_DecodeEntry(const uint8_t* bytes);
void PKG_EncodeEntry(const FILE_STRUCT_S& entry, uint8_t* bytes);

// Table entries that fit in a file of fileSize bytes (entries cut by the end count too).
uint32_t PKG_EntriesInFile(uint32_t count, uint64_t fileSize);

// Positions the device reads, from a profile and the places of common/profile.h (p = the
// ActiveX slot's position).
uint32_t PKG_SlotPosition(const DEVICE_PROFILE_S* profile, PROFILE_SLOT_E slot);
uint32_t PKG_UpdateToolPosition(const DEVICE_PROFILE_S* profile);  // p + 3
uint32_t PKG_CustomPosition(const DEVICE_PROFILE_S* profile);      // p + 5
// One more than the highest position the device reads: the smallest usable count.
uint32_t PKG_MinimumCount(const DEVICE_PROFILE_S* profile);
// What a position holds on this profile, by the one name the package tool uses for it in
// every output and argument: a slot name ("kernel", "uboot_slave", ...), "update_tool" or
// "custom_package"; nullptr for a position the device never reads.
const char* PKG_PositionRole(const DEVICE_PROFILE_S* profile, uint32_t position);
// The position of a role name on the profile; false when the profile has no such role.
bool PKG_PositionFromRole(const DEVICE_PROFILE_S* profile, std::string_view role, uint32_t* position);
// The role names of the profile, in position order.
std::vector<std::string> PKG_RoleNames(const DEVICE_PROFILE_S* profile);
// The name of a slot ("uboot", "kernel", "activex", ...: its place's name).
const char* PKG_SlotName(PROFILE_SLOT_E slot);

// The head and the compatibility list as texts: up to the first NUL, at most the field.
std::string_view PKG_HeadText(const uint8_t* file, size_t fileLength);
std::string_view PKG_CompatText(const uint8_t* file, size_t fileLength);

// The board types of a compatibility list text: split at each "$", empty entries ("$$")
// dropped, as the device counts them.
std::vector<std::string> PKG_SplitBoards(std::string_view list);

// The head split at each "$", each field cut to its limit; later fields are ignored.
struct PKG_HEAD_FIELDS_S {
    std::string strInner;
    std::string strNote;
    std::string strPub;
    std::string strCrcSum;
    unsigned uiFields = 0;  // fields present (up to 4)
};
PKG_HEAD_FIELDS_S PKG_SplitHead(std::string_view head);

// crcSum as a signed decimal: leading blanks, a sign, digits up to the first non-digit,
// saturating at the signed 32-bit range; the 32 bits of the result are the checksum.
uint32_t PKG_ParseCrcSum(std::string_view text);
