// Writing firmware packages that the reader accepts: used by the package tool and by
// tests that need a package.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/package_format.h"

// The next length bytes of an image into buffer; false with *error set when they cannot be had.
using PKG_IMAGE_READ_F = std::function<bool(uint8_t* buffer, size_t length, std::string* error)>;

struct PKG_IMAGE_S {
    uint32_t uiPosition = 0;     // table position
    std::string strName;         // FileName (at most 127 characters)
    std::vector<uint8_t> data;   // the sub-image bytes
    uint32_t uiFlashOffset = 0;  // FlashOffset (byte offset on the whole chip on NOR boards)
    // An image too large to hold: ullLength bytes handed out by read, a chunk at a time, in
    // place of data (which then stays empty).
    PKG_IMAGE_READ_F read{};
    uint64_t ullLength = 0;

    uint64_t Length() const { return read ? ullLength : data.size(); }
};

struct PKG_DESC_S {
    std::string strInner;              // InnerVersion
    std::string strNote = "fwpack";    // the head's second field (at most 32 characters)
    std::string strPub;                // PubVersion
    std::vector<std::string> boards;   // compatibility list, at most 64 entries
    std::vector<PKG_IMAGE_S> images;   // any order; positions must differ
    uint32_t uiMinCount = 0;           // at least this many table entries (PKG_MinimumCount)
    // Tests write heads that a correct tool never writes: a crcSum text of their own.
    bool bCrcSumOverride = false;
    std::string strCrcSum;
};

// The position of a slot's image, the update tool and the custom package on a profile.
PKG_IMAGE_S PKG_SlotImage(const DEVICE_PROFILE_S* profile, PROFILE_SLOT_E slot, std::vector<uint8_t> data,
                          uint32_t flashOffset = 0);
PKG_IMAGE_S PKG_UpdateToolImage(const DEVICE_PROFILE_S* profile, std::vector<uint8_t> data);
PKG_IMAGE_S PKG_CustomImage(const DEVICE_PROFILE_S* profile, std::vector<uint8_t> data);

// Where PKG_Write puts a package: append takes its bytes in file order from offset 0, then
// putHead the first 256 bytes (the head) once more, when the checksum is known. Each
// returns false with *error set when it cannot take them.
struct PKG_SINK_S {
    std::function<bool(const uint8_t* data, size_t length, std::string* error)> append;
    std::function<bool(const uint8_t* head, size_t length, std::string* error)> putHead;
};

// Lays the package out: head, compatibility list, count, table, then the images in
// position order from offset 4096 (or the end of the table) on; crcSum is the checksum
// as a signed decimal. Streams: a table window and an image chunk at a time, whatever the
// package's size. 0 with the checksum in *crc (when not null), or -1 with the reason in
// *error (the sink may then hold part of a package).
[[nodiscard]] int PKG_Write(const PKG_DESC_S& desc, const PKG_SINK_S& sink, uint32_t* crc, std::string* error);
// The same into memory.
[[nodiscard]] int PKG_Build(const PKG_DESC_S& desc, std::vector<uint8_t>* package, std::string* error);
[[nodiscard]] int PKG_WriteFile(const std::string& path, const PKG_DESC_S& desc, std::string* error);
