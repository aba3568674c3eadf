// Writing firmware packages that the reader accepts: used by the package tool and by
// tests that need a package.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/package_format.h"

struct PKG_IMAGE_S {
    uint32_t uiPosition = 0;     // table position
    std::string strName;         // FileName (at most 127 characters)
    std::vector<uint8_t> data;   // the sub-image bytes
    uint32_t uiFlashOffset = 0;  // FlashOffset (byte offset on the whole chip on NOR boards)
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

// Lays the package out: head, compatibility list, count, table, then the images in
// position order from offset 4096 (or the end of the table) on; crcSum is the checksum
// as a signed decimal. 0, or -1 with the reason in *error.
[[nodiscard]] int PKG_Build(const PKG_DESC_S& desc, std::vector<uint8_t>* package, std::string* error);
[[nodiscard]] int PKG_WriteFile(const std::string& path, const PKG_DESC_S& desc, std::string* error);
