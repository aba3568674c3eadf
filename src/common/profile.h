// Built-in device profiles and partition tables, and the profile selected at start-up.
#pragma once
#include <cstdint>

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
// Rows of the partition table that the slave update reads.
inline constexpr unsigned PARTITION_ROW_UBOOT_SLAVE = 9;
inline constexpr unsigned PARTITION_ROW_KERNEL_SLAVE = 10;
inline constexpr unsigned PARTITION_ROW_PROGRAM_SLAVE = 11;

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

struct PROFILE_INDEX_S {
    uint32_t uiKey;
    const DEVICE_PROFILE_S* pstProfile;  // as built in: no partition table linked
};

struct PART_TABLE_INDEX_S {
    uint32_t uiKey;
    const PARTITION_INFO_S* pstTable;
};

// The partition-table row of the same role as a slot (chip, uboot, config, kernel, program,
// ActiveX, backenv, the slave partitions, tvconfig); -1 for a slot that has none (the boot
// logo slots, slot 2).
int COM_SlotPartitionRow(PROFILE_SLOT_E slot);

// Index lookups: a linear scan of the nine entries; nullptr when no entry has the key.
const PROFILE_INDEX_S* UPDATE_FindProfile(uint32_t key);
const PART_TABLE_INDEX_S* UPDATE_FindPartTable(uint32_t key);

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
