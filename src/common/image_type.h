// Image kinds of a firmware package and the masks built from them.
#pragma once
#include <cstdint>

enum IMAGE_TYPE_E : uint32_t {
    IMAGE_TYPE_UIMAGE = 0,
    IMAGE_TYPE_PROGRAM = 1,
    IMAGE_TYPE_UBOOT = 2,
    IMAGE_TYPE_CONFIG = 3,
    IMAGE_TYPE_BOOTLOG = 4,
    IMAGE_TYPE_ACTIVEX = 5,
    IMAGE_TYPE_UPDATE = 6,
    IMAGE_TYPE_OEM = 7,
    IMAGE_TYPE_SLAVEUBOOT = 8,
    IMAGE_TYPE_SLAVEKERNEL = 9,
    IMAGE_TYPE_SLAVEPROGRAM = 10,
    IMAGE_TYPE_TVCONFIG = 11,
    IMAGE_TYPE_BUTT = 12,
};

constexpr uint32_t IMAGE_MASK(IMAGE_TYPE_E type) { return 1U << type; }

inline constexpr uint32_t IMAGE_MASK_UIMAGE = 0x1;
inline constexpr uint32_t IMAGE_MASK_PROGRAM = 0x2;
inline constexpr uint32_t IMAGE_MASK_UBOOT = 0x4;
inline constexpr uint32_t IMAGE_MASK_CONFIG = 0x8;
inline constexpr uint32_t IMAGE_MASK_BOOTLOG = 0x10;
inline constexpr uint32_t IMAGE_MASK_ACTIVEX = 0x20;
inline constexpr uint32_t IMAGE_MASK_UPDATE = 0x40;  // hand the pass to the package's update program
inline constexpr uint32_t IMAGE_MASK_OEM = 0x80;
inline constexpr uint32_t IMAGE_MASK_SLAVEUBOOT = 0x100;
inline constexpr uint32_t IMAGE_MASK_SLAVEKERNEL = 0x200;
inline constexpr uint32_t IMAGE_MASK_SLAVEPROGRAM = 0x400;
inline constexpr uint32_t IMAGE_MASK_TVCONFIG = 0x800;
inline constexpr uint32_t IMAGE_MASK_ALL = 0xa3;  // uImage, program, ActiveX, OEM

// File name that names the pass of an image kind ("uImage.bin", ...); nullptr out of range.
const char* IMAGE_FileName(uint32_t type);
