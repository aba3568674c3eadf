// Zip archives for tests, byte by byte: stored entries with the names, contents and unix
// modes a case needs (also ones no archiver would write).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string data;          // a symbolic link's data is its target
    uint32_t mode = 0100644;   // unix mode kept in the external attributes
};

// A whole archive: local headers and data, the central directory, the end record.
std::vector<uint8_t> MakeZip(const std::vector<ZipEntry>& entries);
// Modes for ZipEntry::mode.
inline constexpr uint32_t kZipDirMode = 040755;
inline constexpr uint32_t kZipLinkMode = 0120777;
