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

inline constexpr uint32_t IMAGE_MASK_UIMAGE = IMAGE_MASK(IMAGE_TYPE_UIMAGE);
inline constexpr uint32_t IMAGE_MASK_PROGRAM = IMAGE_MASK(IMAGE_TYPE_PROGRAM);
inline constexpr uint32_t IMAGE_MASK_UBOOT = IMAGE_MASK(IMAGE_TYPE_UBOOT);
inline constexpr uint32_t IMAGE_MASK_CONFIG = IMAGE_MASK(IMAGE_TYPE_CONFIG);
inline constexpr uint32_t IMAGE_MASK_BOOTLOG = IMAGE_MASK(IMAGE_TYPE_BOOTLOG);
inline constexpr uint32_t IMAGE_MASK_ACTIVEX = IMAGE_MASK(IMAGE_TYPE_ACTIVEX);
inline constexpr uint32_t IMAGE_MASK_UPDATE = IMAGE_MASK(IMAGE_TYPE_UPDATE);  // hand the pass to the package's update program
inline constexpr uint32_t IMAGE_MASK_OEM = IMAGE_MASK(IMAGE_TYPE_OEM);
inline constexpr uint32_t IMAGE_MASK_SLAVEUBOOT = IMAGE_MASK(IMAGE_TYPE_SLAVEUBOOT);
inline constexpr uint32_t IMAGE_MASK_SLAVEKERNEL = IMAGE_MASK(IMAGE_TYPE_SLAVEKERNEL);
inline constexpr uint32_t IMAGE_MASK_SLAVEPROGRAM = IMAGE_MASK(IMAGE_TYPE_SLAVEPROGRAM);
inline constexpr uint32_t IMAGE_MASK_TVCONFIG = IMAGE_MASK(IMAGE_TYPE_TVCONFIG);
// "all": uImage, program, ActiveX, OEM.
inline constexpr uint32_t IMAGE_MASK_ALL = IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM | IMAGE_MASK_ACTIVEX | IMAGE_MASK_OEM;
// The images written into this board's own partitions: a pass with any of them stops the
// jffs2 garbage collectors first.
inline constexpr uint32_t IMAGE_MASK_BOARD_FLASH = IMAGE_MASK_UIMAGE | IMAGE_MASK_PROGRAM | IMAGE_MASK_UBOOT |
                                                   IMAGE_MASK_CONFIG | IMAGE_MASK_BOOTLOG | IMAGE_MASK_ACTIVEX;
static_assert(IMAGE_MASK_ALL == 0xa3 && IMAGE_MASK_BOARD_FLASH == 0x3f && IMAGE_MASK_TVCONFIG == 0x800);

// File name that names the pass of an image kind ("uImage.bin", ...); nullptr out of range.
const char* COM_ImageFileName(uint32_t type);
// The word of an image kind in the success report ("uImage", "program", ...); nullptr for a
// kind the report does not name (the update program, the TV configuration) or out of range.
const char* COM_ImageReportName(uint32_t type);
