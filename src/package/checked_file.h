// What this process counted over a package file that no one else can change: its checksum
// and, for a signed package, the digest its signature covers. A later check of the same,
// unchanged file takes these figures instead of reading the whole file once more, so a
// package copied or checked once is not read again for every pass.
#pragma once
#include <cstdint>

#include "package/signature.h"

struct PKG_COUNTED_S {
    uint32_t uiCrc = 0;       // the package checksum, offset 4096 to the end
    bool bDigest = false;     // the digest below was counted
    uint64_t ullCovered = 0;  // the bytes it covers, from offset 0
    PKG_DIGEST_T digest{};
};

// Notes the figures for the file open at fd, found at path, when no one else can change
// it (SYS_CheckOwnFile; more names are fine). Figures noted earlier for it are replaced.
void PKG_NoteCounted(int fd, const char* path, const PKG_COUNTED_S& counted);
// The figures noted for the file open at fd: only while it is the same file, unchanged
// since (same size, modification and change times), and still no one else's to change.
bool PKG_FindCounted(int fd, const char* path, PKG_COUNTED_S* counted);
// Forgets every noted file (tests that change files behind the process's back).
void PKG_ForgetCounted();
