// Reading a package file: its sub-image table and its checksum test.
#pragma once
#include <cstdint>
#include <vector>

#include "package/package_format.h"
#include "platform/unique_fd.h"

// Opens a package file for reading. Anything but a regular file (a FIFO, a device, a
// directory) is refused with "%s is not a regular file" (log and console), without ever
// waiting in open(); an invalid descriptor then, errno telling why.
UniqueFd PKG_OpenPackage(const char* pszBinFile);

// Reads the count and the sub-image table of the package. An empty (false) table on
// failure, after the message that says why. Entries are read with table.Entry(position).
PKG_FILE_TABLE_S UPDATE_ReadFileStruct(const char* pszBinFile);

// The table records past the count, up to (not including) position end, as far as the file
// holds them: records the reader leaves out, for PKG_FindCutEntry. Empty when the count
// reaches end or the file cannot be read.
std::vector<FILE_STRUCT_S> PKG_ReadRecordsPastCount(const char* pszBinFile, uint32_t count, uint32_t end);

// Counts the package checksum and compares it with uiCrcNum: 0 when equal, -1 otherwise
// (also when the file cannot be opened or read).
[[nodiscard]] int UPDATE_CheckCrc(uint32_t uiCrcNum, const char* pszBinFile);

// The package checksum of an open file from offset 4096 to its end, in one read pass
// (package_scan.h, where more readers of the same bytes join it): 0 with the value in
// *puiCrc, or -1 with *puiCrc unchanged.
[[nodiscard]] int FUNC_CountFileCrc(int fd, uint32_t* puiCrc);
