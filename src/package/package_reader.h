// Reading a package file: its sub-image table and its checksum test.
#pragma once
#include <cstdint>

#include "package/package_format.h"

// Reads the count and the sub-image table of the package. An empty (false) table on
// failure, after the message that says why. Entries are read with table.Entry(position).
FILE_TABLE_S UPDATE_ReadFileStruct(const char* pszBinFile);

// Counts the package checksum and compares it with uiCrcNum: 0 when equal, -1 otherwise
// (also when the file cannot be opened or read).
[[nodiscard]] int UPDATE_CheckCrc(uint32_t uiCrcNum, const char* pszBinFile);

// The package checksum of an open file from offset 4096 to its end: 0 with the value in
// *puiCrc, or -1 with *puiCrc unchanged.
[[nodiscard]] int FUNC_CountFileCrc(int fd, uint32_t* puiCrc);
