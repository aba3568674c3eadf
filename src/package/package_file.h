// A package file as the host tools read it (the package tool, the simulator's verify): its
// first 8 KiB held, the table entries read from the file when asked for, a window at a
// time, images copied out and the checksum counted through one buffer. Memory stays the same
// for a package of any size and a table of any count, and nothing is logged: errors are
// handed back as text.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "package/package_lint.h"
#include "platform/unique_fd.h"

// The bytes held from the start of the file: the records of every position a profile reads
// (up to 14) lie in them whatever the count says.
inline constexpr size_t PKG_FRONT_LEN = 8192;

class PKG_PackageFile {
public:
    // Opens a regular file and reads its first bytes. false with *error set ("cannot read
    // PATH: REASON", "PATH is not a regular file") when it cannot be read; a file that is
    // not a package opens too (NotPackageReason says so).
    bool Open(const std::string& path, std::string* error);

    const std::string& Path() const { return path_; }
    // The open file, for a reader that maps a part of it.
    int Fd() const { return fd_.get(); }
    uint64_t Size() const { return size_; }
    // The file's first min(size, PKG_FRONT_LEN) bytes: head, compatibility list, count, and the
    // table records the linter reads past a count that is too small.
    std::span<const uint8_t> Front() const { return {front_.data(), frontLength_}; }
    // Empty when the file is a package at all, else why not (PKG_NotPackageReason).
    std::string NotPackageReason() const;

    uint32_t Count() const { return count_; }                // as stored at offset 2048
    uint32_t EntriesInFile() const { return entriesInFile_; }  // table entries inside the file
    // The entry at position, decoded; all zero for a position that is not in the file (a
    // last entry cut by the end of the file reads its missing bytes as zero). A failed read
    // also answers zero and is kept for ReadError().
    FILE_STRUCT_S Entry(uint32_t position);
    PKG_HEAD_FIELDS_S Head() const;
    std::vector<std::string> Boards() const;

    // The package checksum over the bytes from offset 4096 to the end of the file.
    bool CountCrc(uint32_t* crc, std::string* error);
    // The linter's view of the file, its entries read from here; crc: the package checksum.
    PKG_VIEW_S View(uint32_t crc);
    // Writes length bytes from offset of the file to out. false with *error set when the
    // file cannot be read or out cannot be written.
    bool CopyOut(uint64_t offset, uint64_t length, int out, const std::string& outName, std::string* error);
    // length bytes from offset into buffer; false with *error set when they cannot be read.
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) {
        return ReadAt(offset, buffer, length, error);
    }
    // Called with the length of every read of the file (for a progress display).
    void OnRead(std::function<void(uint64_t bytes)> reported) { onRead_ = std::move(reported); }
    // The first read error since Open ("" when none).
    const std::string& ReadError() const { return readError_; }
    // length bytes from offset into buffer; false with *error set when they cannot be read
    // (a file that ends before them included).
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error);

private:

    std::string path_;
    UniqueFd fd_;
    uint64_t size_ = 0;
    std::vector<uint8_t> front_ = std::vector<uint8_t>(PKG_FRONT_LEN);
    size_t frontLength_ = 0;
    uint32_t count_ = 0;
    uint32_t entriesInFile_ = 0;
    // Entries [windowFirst_, windowFirst_ + windowEntries_) as read from the file.
    std::vector<uint8_t> window_;
    uint32_t windowFirst_ = 0;
    uint32_t windowEntries_ = 0;
    std::string readError_;
    std::function<void(uint64_t)> onRead_;
};
