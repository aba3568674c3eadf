// Version comparison, board compatibility and the check whether a package may be applied.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t VER_TYPE_LEN = 5;
inline constexpr size_t VER_VALUE_LEN = 9;

struct VER_INFO_S {
    char acVerType[VER_TYPE_LEN + 1];
    char acVerValue[VER_VALUE_LEN + 1];
    int iCPart;
};

// Fills info from a version text; 1 when the text is valid, 0 otherwise.
int VER_Parse(const char* pszVersion, VER_INFO_S* pstInfo);
// -1 when the types differ within typeLen; otherwise 1, 0 or -1 as the values compare
// within valueLen.
int VER_CompareParts(const VER_INFO_S* pstImage, const VER_INFO_S* pstBoard, size_t typeLen, size_t valueLen);
// True when the text ends in "T": VER_Compare then answers "newer" without parsing either
// text, whatever the other one says.
bool PKG_VersionTakenAsNewer(const char* pszVersion);
// 1 when the package version is newer, 0 when equal or a text is invalid, -1 when older,
// of another type or absent.
int VER_Compare(const char* pszImageVer, const char* pszBoardVer);

// 0 when the board is in the list ("$"-separated, split in place), -1 otherwise.
[[nodiscard]] int UPDATE_CheckBoardCompatible(char* pszCompatList, const char* pszBoardType);
// The rule of that check without its log lines: whether a board type matches one of the
// entries the device examines (the first 64 that name a board, each on its first 19
// characters). examined, when given, sees each entry as it is compared. The list is split
// in place.
bool PKG_FindBoard(char* pszCompatList, const char* pszBoardType, void (*examined)(const char* entry,
                                                                                    const char* board) = nullptr);
// 0 when the package may be applied, -3 when the board is not compatible, -2 when the
// installed version cannot be read or is not older. pszHead (the job's 257-byte head) and
// pszCompatList must be NUL-terminated; both are split in place, after which the head
// reads as the package's inner version. The expected checksum goes to *puCrcNum. The
// installed inner version and the package's public version are kept for the boot
// environment (common/version_texts.h).
[[nodiscard]] int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char* pszHead, char* pszCompatList, uint32_t* puCrcNum);
