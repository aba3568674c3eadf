// Built-in device profiles and partition tables, the profile selected at start-up, and the
// one table of where each image kind lives: its profile slot, its package table position and
// its partition-table row.
#pragma once
#include <cstdint>

#include "common/image_type.h"

inline constexpr uint32_t FLASH_TYPE_NOR = 1;
inline constexpr uint32_t FLASH_TYPE_NAND = 2;

enum PROFILE_SLOT_E : uint32_t {
    PROFILE_SLOT_CHIP = 0,
    PROFILE_SLOT_UBOOT = 1,
    PROFILE_SLOT_LOGO_ZH = 2,
    PROFILE_SLOT_CONFIG = 3,
    PROFILE_SLOT_KERNEL = 4,
    PROFILE_SLOT_PROGRAM = 5,
    PROFILE_SLOT_ACTIVEX = 6,
    PROFILE_SLOT_BACKENV = 7,
    PROFILE_SLOT_LOGO_EN = 8,
    PROFILE_SLOT_LOGO_NON = 9,
    PROFILE_SLOT_UBOOT_SLAVE = 10,
    PROFILE_SLOT_KERNEL_SLAVE = 11,
    PROFILE_SLOT_PROGRAM_SLAVE = 12,
    PROFILE_SLOT_TVCONFIG = 13,
    PROFILE_SLOT_BUTT = 14,
};

inline constexpr unsigned PARTITION_ROWS = 18;

// One place of the device: a profile slot (or a package table position of no slot) with the
// image kind written there and its partition-table row. The table positions: a slot's is the
// profile's uiFileIndex for it; the two places without a slot (the package's update program
// and its OEM custom package) lie a fixed distance after the ActiveX slot's position.
struct COM_PLACE_S {
    PROFILE_SLOT_E eSlot;        // PROFILE_SLOT_BUTT: a table position of no slot
    IMAGE_TYPE_E eKind;          // IMAGE_TYPE_BUTT: no image kind is written there
    int iPartitionRow;           // -1: none of its own (the boot logos, in the custom package)
    uint32_t uiActiveXDistance;  // a place of no slot: its table position after the ActiveX slot's
    const char* pszName;         // the place's name in the package tool and the logs
};

// clang-format off
inline constexpr COM_PLACE_S COM_PLACES[] = {
    {PROFILE_SLOT_CHIP,          IMAGE_TYPE_BUTT,         0,  0, "chip"},
    {PROFILE_SLOT_UBOOT,         IMAGE_TYPE_UBOOT,        1,  0, "uboot"},
    {PROFILE_SLOT_LOGO_ZH,       IMAGE_TYPE_BUTT,         -1, 0, "logo_zh"},
    {PROFILE_SLOT_CONFIG,        IMAGE_TYPE_CONFIG,       3,  0, "config"},
    {PROFILE_SLOT_KERNEL,        IMAGE_TYPE_UIMAGE,       4,  0, "kernel"},
    {PROFILE_SLOT_PROGRAM,       IMAGE_TYPE_PROGRAM,      5,  0, "program"},
    {PROFILE_SLOT_ACTIVEX,       IMAGE_TYPE_ACTIVEX,      6,  0, "activex"},
    {PROFILE_SLOT_BACKENV,       IMAGE_TYPE_BUTT,         7,  0, "backenv"},
    {PROFILE_SLOT_LOGO_EN,       IMAGE_TYPE_BUTT,         -1, 0, "logo_en"},
    {PROFILE_SLOT_LOGO_NON,      IMAGE_TYPE_BUTT,         -1, 0, "logo_non"},
    {PROFILE_SLOT_UBOOT_SLAVE,   IMAGE_TYPE_SLAVEUBOOT,   9,  0, "uboot_slave"},
    {PROFILE_SLOT_KERNEL_SLAVE,  IMAGE_TYPE_SLAVEKERNEL,  10, 0, "kernel_slave"},
    {PROFILE_SLOT_PROGRAM_SLAVE, IMAGE_TYPE_SLAVEPROGRAM, 11, 0, "program_slave"},
    {PROFILE_SLOT_TVCONFIG,      IMAGE_TYPE_TVCONFIG,     16, 0, "tvconfig"},
    {PROFILE_SLOT_BUTT,          IMAGE_TYPE_UPDATE,       -1, 3, "update_tool"},
    {PROFILE_SLOT_BUTT,          IMAGE_TYPE_OEM,          -1, 5, "custom_package"},
};
// clang-format on

// The place of a slot, and the place an image kind is written to; nullptr for a kind
// written nowhere of its own (the boot logo kind).
inline const COM_PLACE_S* COM_SlotPlace(PROFILE_SLOT_E slot) {
    for (const COM_PLACE_S& place : COM_PLACES) {
        if (place.eSlot == slot && slot != PROFILE_SLOT_BUTT) {
            return &place;
        }
    }
    return nullptr;
}
inline const COM_PLACE_S* COM_KindPlace(IMAGE_TYPE_E kind) {
    for (const COM_PLACE_S& place : COM_PLACES) {
        if (place.eKind == kind && kind != IMAGE_TYPE_BUTT) {
            return &place;
        }
    }
    return nullptr;
}
// The slot an image kind is written to (PROFILE_SLOT_BUTT when it has none).
constexpr PROFILE_SLOT_E COM_KindSlot(IMAGE_TYPE_E kind) {
    for (const COM_PLACE_S& place : COM_PLACES) {
        if (place.eKind == kind && kind != IMAGE_TYPE_BUTT) {
            return place.eSlot;
        }
    }
    return PROFILE_SLOT_BUTT;
}
// The partition-table row of the same role as a slot; -1 for a slot that has none (the
// boot logo slots).
constexpr int COM_SlotPartitionRow(PROFILE_SLOT_E slot) {
    for (const COM_PLACE_S& place : COM_PLACES) {
        if (place.eSlot == slot && slot != PROFILE_SLOT_BUTT) {
            return place.iPartitionRow;
        }
    }
    return -1;
}

// Rows of the partition table that the slave update reads.
inline constexpr unsigned PARTITION_ROW_UBOOT_SLAVE = COM_SlotPartitionRow(PROFILE_SLOT_UBOOT_SLAVE);
inline constexpr unsigned PARTITION_ROW_KERNEL_SLAVE = COM_SlotPartitionRow(PROFILE_SLOT_KERNEL_SLAVE);
inline constexpr unsigned PARTITION_ROW_PROGRAM_SLAVE = COM_SlotPartitionRow(PROFILE_SLOT_PROGRAM_SLAVE);
static_assert(PARTITION_ROW_UBOOT_SLAVE == 9 && PARTITION_ROW_KERNEL_SLAVE == 10 && PARTITION_ROW_PROGRAM_SLAVE == 11);

struct PARTITION_INFO_S {
    char szName[16];
    uint32_t ulOffset;
    uint32_t ulSize;
    uint32_t ulEraseSize;
    uint32_t uiFlag;
};

struct PROFILE_SLOT_S {
    uint32_t uiFileIndex;
    const char* pszDevice;  // nullptr: empty slot
};

struct DEVICE_PROFILE_S {
    uint32_t uiReserved;
    uint32_t uiFlashType;
    uint32_t uiImageMask;
    PROFILE_SLOT_S astSlot[PROFILE_SLOT_BUTT];
    const PARTITION_INFO_S* pstPartTable;  // PARTITION_ROWS rows, linked at selection
};

// The package table position of a place on a profile.
constexpr uint32_t COM_PlacePosition(const DEVICE_PROFILE_S* profile, const COM_PLACE_S& place) {
    return place.eSlot != PROFILE_SLOT_BUTT
               ? profile->astSlot[place.eSlot].uiFileIndex
               : profile->astSlot[PROFILE_SLOT_ACTIVEX].uiFileIndex + place.uiActiveXDistance;
}

struct COM_PROFILE_INDEX_S {
    uint32_t uiKey;
    const DEVICE_PROFILE_S* pstProfile;  // as built in: no partition table linked
};

struct COM_PART_TABLE_INDEX_S {
    uint32_t uiKey;
    const PARTITION_INFO_S* pstTable;
};

// Index lookups: a linear scan of the nine entries; nullptr when no entry has the key.
const COM_PROFILE_INDEX_S* UPDATE_FindProfile(uint32_t key);
const COM_PART_TABLE_INDEX_S* UPDATE_FindPartTable(uint32_t key);

// Selects DEVICE_PROFILE_KEY: a copy of its profile with its partition table linked becomes
// the current profile and is handed out (the built-in data never changes). -1 when the key
// is missing from either index.
int UPDATE_SelectDeviceProfile(const DEVICE_PROFILE_S** current);
// The same for any key (tests, and the package tool's --profile).
int COM_SelectDeviceProfileKey(uint32_t key, const DEVICE_PROFILE_S** current);

// The process-wide current profile; nullptr before selection.
const DEVICE_PROFILE_S* COM_CurrentProfile();
// True when mask holds exactly the kinds of the "all" set that the current profile has (a
// request for the device's whole set); other bits do not count. Before selection: when it
// holds none of them.
bool COM_IsWholeSet(uint32_t mask);
