#include "common/profile.h"

#include <cstddef>

#include "common/image_type.h"

namespace {

// The position in astSlot gives the slot's role, while index is a separate number: slot 7 carries
// file index 9 in profile 0. Several slots may name one device, as the three logo slots of profile
// 3 do with /dev/mtd2.
constexpr PROFILE_SLOT_S S(uint32_t index, const char* device) { return {index, device}; }
// File index 0 is also used by filled slots, so only the null device marks a slot as empty.
constexpr PROFILE_SLOT_S NONE{0, nullptr};

// clang-format off
const DEVICE_PROFILE_S g_astProfile[9] = {
    /* 0 */ {1, FLASH_TYPE_NAND, 0xFF, {NONE, S(0, "/dev/mtd1"), S(1, "/dev/mtd2"), S(2, "/dev/mtd3"), S(3, "/dev/mtd4"),
             S(4, "/dev/mtd5"), S(5, "/dev/mtd6"), S(9, "/dev/mtd7"), NONE, NONE, NONE, NONE, NONE, NONE}, nullptr},
    /* 1 */ {1, FLASH_TYPE_NAND, 0x1F, {NONE, S(0, "/dev/mtd1"), S(1, "/dev/mtd2"), S(2, "/dev/mtd3"), S(3, "/dev/mtd4"),
             S(4, "/dev/mtd5"), NONE, S(9, "/dev/mtd6"), NONE, NONE, NONE, NONE, NONE, NONE}, nullptr},
    /* 2 */ {1, FLASH_TYPE_NAND, 0x1F, {NONE, S(0, "/dev/mtd1"), S(1, "/dev/mtd2"), S(2, "/dev/mtd3"), S(3, "/dev/mtd4"),
             S(4, "/dev/mtd5"), S(5, "/dev/mtd6"), S(9, "/dev/mtd7"), NONE, NONE, NONE, NONE, NONE, NONE}, nullptr},
    /* 3 */ {0, FLASH_TYPE_NOR, 0x7FF, {NONE, S(0, "/dev/mtd1"), S(1, "/dev/mtd2"), S(2, "/dev/mtd3"), S(3, "/dev/mtd4"),
             S(4, "/dev/mtd5"), S(5, "/dev/mtd6"), S(9, "/dev/mtd8"), S(1, "/dev/mtd2"), S(7, "/dev/mtd2"),
             S(11, "/dev/mtd9"), S(12, "/dev/mtd10"), S(13, "/dev/mtd11"), NONE}, nullptr},
    /* 4 */ {1, FLASH_TYPE_NOR, 0xFF, {NONE, S(0, "/dev/mtd1"), S(1, "/dev/mtd2"), S(2, "/dev/mtd3"), S(3, "/dev/mtd4"),
             S(4, "/dev/mtd5"), S(5, "/dev/mtd7"), S(9, "/dev/mtd8"), S(1, "/dev/mtd2"), S(7, "/dev/mtd2"),
             NONE, NONE, NONE, NONE}, nullptr},
    /* 5 */ {1, FLASH_TYPE_NOR, 0x107F, {S(0, "/dev/parttable"), S(1, "/dev/sda1"), S(10, "/dev/bootlogo_zh"),
             S(2, "/dev/sda7"), S(3, "/dev/sda3"), S(4, "/dev/sda8"), S(5, "/dev/sda6"), NONE, S(6, "/dev/bootlogo_en"),
             S(7, "/dev/bootlogo_non"), NONE, S(14, "/dev/sda5"), NONE, NONE}, nullptr},
    /* 6 */ {1, FLASH_TYPE_NAND, 0x8FF, {NONE, S(0, "/dev/mtd1"), NONE, S(2, "/dev/mtd3"), S(3, "/dev/mtd4"),
             S(4, "/dev/mtd5"), S(5, "/dev/mtd6"), S(9, "/dev/mtd7"), NONE, NONE, NONE, NONE, NONE,
             S(14, "/dev/mtd9")}, nullptr},
    /* 7 */ {1, FLASH_TYPE_NAND, 0x7FF, {NONE, S(0, "/dev/mtd1"), S(1, "/dev/mtd2"), S(2, "/dev/mtd3"), S(3, "/dev/mtd4"),
             S(4, "/dev/mtd5"), S(5, "/dev/mtd6"), S(9, "/dev/mtd8"), S(1, "/dev/mtd2"), S(7, "/dev/mtd2"),
             S(11, "/dev/mtd9"), S(12, "/dev/mtd10"), S(13, "/dev/mtd11"), NONE}, nullptr},
    /* 8 */ {1, FLASH_TYPE_NAND, 0xFF, {NONE, S(0, "/dev/mtd1"), S(1, "/dev/mtd2"), S(2, "/dev/mtd3"), S(3, "/dev/mtd4"),
             S(4, "/dev/mtd5"), S(5, "/dev/mtd6"), S(9, "/dev/mtd7"), NONE, NONE, NONE, NONE, NONE, NONE}, nullptr},
};

// An all-zero row that holds a place, so that the rows after it keep their fixed positions; the
// slave update, for one, reads rows 9 to 11 by number.
constexpr PARTITION_INFO_S EMPTY{};

// Rows are ordered by role, not by address. Row 0 spans the whole chip and overlaps the others,
// which together fill the 128 MiB without a gap: program ends at 0x1200000 + 0x6880000 =
// 0x7A80000, where erasecnt begins. Changing one size therefore means moving its neighbours too.
const PARTITION_INFO_S g_astPartTable0[PARTITION_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1}, {"uboot", 0x0, 0xC0000, 0x20000, 1},
    {"env", 0xC0000, 0x80000, 0x20000, 1}, {"config", 0x200000, 0x800000, 0x20000, 1},
    {"kernel", 0xA00000, 0x800000, 0x20000, 1}, {"program", 0x1200000, 0x6880000, 0x20000, 1},
    {"ActiveX", 0x7B00000, 0x500000, 0x20000, 1}, {"backenv", 0x7AA0000, 0x20000, 0x20000, 1},
    {"custom", 0x7AC0000, 0x40000, 0x20000, 1}, EMPTY, EMPTY, EMPTY,
    {"bootlogo_zh.gz", 0x1C0000, 0x40000, 0x20000, 0}, {"bootlogo_en.gz", 0x180000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x140000, 0x40000, 0x20000, 0}, EMPTY, EMPTY,
    {"erasecnt", 0x7A80000, 0x20000, 0x20000, 1},
};

// The layout of table 0 with config 2 MiB and ActiveX 7 MiB larger, paid for by a program area 9
// MiB smaller; everything from config's end onwards shifts accordingly.
const PARTITION_INFO_S g_astPartTable1[PARTITION_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1}, {"uboot", 0x0, 0xC0000, 0x20000, 1},
    {"env", 0xC0000, 0x80000, 0x20000, 1}, {"config", 0x200000, 0xA00000, 0x20000, 1},
    {"kernel", 0xC00000, 0x800000, 0x20000, 1}, {"program", 0x1400000, 0x5F80000, 0x20000, 1},
    {"ActiveX", 0x7400000, 0xC00000, 0x20000, 1}, {"backenv", 0x73A0000, 0x20000, 0x20000, 1},
    {"custom", 0x73C0000, 0x40000, 0x20000, 1}, EMPTY, EMPTY, EMPTY,
    {"bootlogo_zh.gz", 0x1C0000, 0x40000, 0x20000, 0}, {"bootlogo_en.gz", 0x180000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x140000, 0x40000, 0x20000, 0}, EMPTY, EMPTY,
    {"erasecnt", 0x7380000, 0x20000, 0x20000, 1},
};

// The three logos lie inside env's single 64 KiB erase block: 0x41000 + 3 * 0x5000 = 0x50000, the
// end of env. Erasing that block for any one of them clears the others as well, so their data has
// to be kept and written back.
const PARTITION_INFO_S g_astPartTable2[PARTITION_ROWS] = {
    {"chip", 0x0, 0x1000000, 0x10000, 1}, {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1}, {"config", 0x50000, 0x60000, 0x10000, 1},
    {"kernel", 0xB0000, 0x1B0000, 0x10000, 1}, {"program", 0x260000, 0xC80000, 0x10000, 1},
    {"ActiveX", 0xF00000, 0x100000, 0x10000, 1}, {"backenv", 0xEE0000, 0x10000, 0x10000, 1},
    {"custom", 0xEF0000, 0x10000, 0x10000, 1}, EMPTY, EMPTY, EMPTY,
    {"bootlogo_zh.gz", 0x41000, 0x5000, 0x10000, 0}, {"bootlogo_en.gz", 0x46000, 0x5000, 0x10000, 0},
    {"bootlogo_non.gz", 0x4B000, 0x5000, 0x10000, 0}, EMPTY, EMPTY, EMPTY,
};

// Here each logo has a 64 KiB erase block of its own, so it can be erased without touching env.
// Rows 9 to 11 are filled and take the top of the 32 MiB chip, from 0x16E0000 to 0x2000000.
const PARTITION_INFO_S g_astPartTable3[PARTITION_ROWS] = {
    {"chip", 0x0, 0x2000000, 0x10000, 1}, {"uboot", 0x0, 0x60000, 0x10000, 1},
    {"env", 0x60000, 0x10000, 0x10000, 1}, {"config", 0xA0000, 0x1D0000, 0x10000, 1},
    {"kernel", 0x270000, 0x300000, 0x10000, 1}, {"program", 0x570000, 0xF50000, 0x10000, 1},
    {"ActiveX", 0x14E0000, 0x200000, 0x10000, 1}, {"backenv", 0x14C0000, 0x10000, 0x10000, 1},
    {"custom", 0x14D0000, 0x10000, 0x10000, 1}, {"uboot_slave", 0x16E0000, 0x20000, 0x10000, 1},
    {"kernel_slave", 0x1700000, 0x300000, 0x10000, 1}, {"program_slave", 0x1A00000, 0x600000, 0x10000, 1},
    {"bootlogo_zh.gz", 0x70000, 0x10000, 0x10000, 1}, {"bootlogo_en.gz", 0x80000, 0x10000, 0x10000, 1},
    {"bootlogo_non.gz", 0x90000, 0x10000, 0x10000, 1}, EMPTY, EMPTY, EMPTY,
};

// An 8 MiB chip with no backup environment, ActiveX or custom area: program runs to 0x200000 +
// 0x600000 = 0x800000, the chip's end. As in table 2, the logos share env's erase block.
const PARTITION_INFO_S g_astPartTable4[PARTITION_ROWS] = {
    {"chip", 0x0, 0x800000, 0x10000, 1}, {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1}, {"config", 0x50000, 0x60000, 0x10000, 1},
    {"kernel", 0xB0000, 0x150000, 0x10000, 1}, {"program", 0x200000, 0x600000, 0x10000, 1},
    EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
    {"bootlogo_zh.gz", 0x41000, 0x5000, 0x10000, 0}, {"bootlogo_en.gz", 0x46000, 0x5000, 0x10000, 0},
    {"bootlogo_non.gz", 0x4B000, 0x5000, 0x10000, 0}, EMPTY, EMPTY, EMPTY,
};

// Row 0 has size 0, so it can't serve as an upper bound for the other rows. The highest end,
// program's 0x80000000 + 0x40000000 = 0xC0000000, still fits the 32-bit fields. Of the slave rows
// only the kernel's is filled, so each must be checked by itself.
const PARTITION_INFO_S g_astPartTable5[PARTITION_ROWS] = {
    {"ssd_or_emmc", 0x0, 0x0, 0x20000, 1}, {"boot", 0x100000, 0x4000000, 0x20000, 1},
    {"env", 0x4100000, 0x100000, 0x20000, 1}, {"cfg", 0x1C300000, 0x40000000, 0x20000, 1},
    {"kernel", 0x4200000, 0x8000000, 0x20000, 1}, {"program", 0x80000000, 0x40000000, 0x20000, 1},
    {"ActiveX", 0x14300000, 0x8000000, 0x20000, 1}, {"backenv", 0xC200000, 0x100000, 0x20000, 1},
    {"custom", 0x5C600000, 0x100000, 0x20000, 0}, EMPTY,
    {"kernel_slave", 0xC300000, 0x8000000, 0x20000, 1}, EMPTY,
    {"bootlogo_zh.gz", 0x5C400000, 0x100000, 0x20000, 0}, {"bootlogo_en.gz", 0x5C300000, 0x100000, 0x20000, 0},
    {"bootlogo_non.gz", 0x5C500000, 0x100000, 0x20000, 0}, EMPTY, EMPTY, EMPTY,
};

// Row 2 is fenv here and env sits in row 15, so finding the environment by row number and by name
// gives different areas. The chip row starts at 0x1C0000, and its size counts from there: 0x1C0000
// + 0x7E40000 = 0x8000000. This is the one table that fills row 16, tvconfig.
const PARTITION_INFO_S g_astPartTable6[PARTITION_ROWS] = {
    {"chip", 0x1C0000, 0x7E40000, 0x20000, 1}, {"uboot", 0x1C0000, 0x480000, 0x20000, 1},
    {"fenv", 0x840000, 0x80000, 0x20000, 1}, {"config", 0xA40000, 0x800000, 0x20000, 1},
    {"kernel", 0x1240000, 0x1200000, 0x20000, 1}, {"program", 0x2440000, 0x4500000, 0x20000, 1},
    {"ActiveX", 0x7400000, 0xC00000, 0x20000, 1}, {"backenv", 0x6960000, 0x20000, 0x20000, 1},
    {"custom", 0x7380000, 0x80000, 0x20000, 1}, EMPTY, EMPTY, EMPTY,
    {"bootlogo_zh.gz", 0x9C0000, 0x80000, 0x20000, 0}, {"bootlogo_en.gz", 0x940000, 0x80000, 0x20000, 0},
    {"bootlogo_non.gz", 0x8C0000, 0x80000, 0x20000, 0}, {"env", 0x640000, 0x200000, 0x20000, 1},
    {"tvconfig", 0x6980000, 0xA00000, 0x20000, 1}, {"erasecnt", 0x6940000, 0x20000, 0x20000, 1},
};

// The logos follow each other as zh, en, non from 0x140000, the reverse of tables 0 and 1, so a
// logo's address must come from its own row. The slave areas end exactly at the chip's end,
// 0x77C0000 + 0x840000 = 0x8000000.
const PARTITION_INFO_S g_astPartTable7[PARTITION_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1}, {"uboot", 0x0, 0xC0000, 0x20000, 1},
    {"env", 0xC0000, 0x80000, 0x20000, 1}, {"config", 0x2C0000, 0xA00000, 0x20000, 1},
    {"kernel", 0xCC0000, 0x800000, 0x20000, 1}, {"program", 0x14C0000, 0x55E0000, 0x20000, 1},
    {"ActiveX", 0x6AC0000, 0x800000, 0x20000, 1}, {"backenv", 0x72C0000, 0x80000, 0x20000, 1},
    {"custom", 0x7340000, 0x100000, 0x20000, 1}, {"uboot_slave", 0x7440000, 0x80000, 0x20000, 1},
    {"kernel_slave", 0x74C0000, 0x300000, 0x20000, 1}, {"program_slave", 0x77C0000, 0x840000, 0x20000, 1},
    {"bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0}, {"bootlogo_en.gz", 0x1C0000, 0x80000, 0x20000, 0},
    {"bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0}, EMPTY, EMPTY,
    {"erasecnt", 0x6AA0000, 0x20000, 0x20000, 1},
};

// Row 2 is fenv and row 15 env, as in table 6. Program is the last area on the chip rather than
// following the kernel: 0x1EC0000 + 0x6140000 = 0x8000000.
const PARTITION_INFO_S g_astPartTable8[PARTITION_ROWS] = {
    {"chip", 0x00000000, 0x08000000, 0x20000, 1}, {"uboot", 0x00000000, 0x000C0000, 0x20000, 1},
    {"fenv", 0x00140000, 0x00080000, 0x20000, 1}, {"config", 0x00340000, 0x00A00000, 0x20000, 1},
    {"kernel", 0x00D40000, 0x00800000, 0x20000, 1}, {"program", 0x01EC0000, 0x06140000, 0x20000, 1},
    {"ActiveX", 0x01540000, 0x007E0000, 0x20000, 1}, {"backenv", 0x01D40000, 0x00080000, 0x20000, 1},
    {"custom", 0x01DC0000, 0x00100000, 0x20000, 1}, EMPTY, EMPTY, EMPTY,
    {"bootlogo_zh.gz", 0x001C0000, 0x00080000, 0x20000, 0}, {"bootlogo_en.gz", 0x00240000, 0x00080000, 0x20000, 0},
    {"bootlogo_non.gz", 0x002C0000, 0x00080000, 0x20000, 0}, {"env", 0x000C0000, 0x00080000, 0x20000, 1},
    EMPTY, {"erasecnt", 0x01D20000, 0x00020000, 0x20000, 1},
};
// clang-format on

const COM_PROFILE_INDEX_S g_astProfileIndex[9] = {
    {0, &g_astProfile[0]}, {1, &g_astProfile[1]}, {2, &g_astProfile[2]},
    {3, &g_astProfile[3]}, {4, &g_astProfile[4]}, {5, &g_astProfile[5]},
    {6, &g_astProfile[6]}, {7, &g_astProfile[7]}, {8, &g_astProfile[8]},
};

const COM_PART_TABLE_INDEX_S g_astPartTableIndex[9] = {
    {0, g_astPartTable0}, {1, g_astPartTable1}, {2, g_astPartTable2},
    {3, g_astPartTable3}, {4, g_astPartTable4}, {5, g_astPartTable5},
    {6, g_astPartTable6}, {7, g_astPartTable7}, {8, g_astPartTable8},
};

// The selected profiles with their tables linked: copies, so the built-in data stays as it
// is written. One per index entry, so a profile handed out keeps its content.
DEVICE_PROFILE_S g_astLinkedProfile[9] = {};
// Points into g_astProfile, so it never dangles and is never freed.
const DEVICE_PROFILE_S* g_pstCurrentProfile = nullptr;

}  // namespace

const COM_PROFILE_INDEX_S* UPDATE_FindProfile(uint32_t key) {
    for (const COM_PROFILE_INDEX_S& entry : g_astProfileIndex) {
        if (entry.uiKey == key) {
            return &entry;
        }
    }
    return nullptr;
}

const COM_PART_TABLE_INDEX_S* UPDATE_FindPartTable(uint32_t key) {
    for (const COM_PART_TABLE_INDEX_S& entry : g_astPartTableIndex) {
        if (entry.uiKey == key) {
            return &entry;
        }
    }
    return nullptr;
}

int COM_SelectDeviceProfileKey(uint32_t key, const DEVICE_PROFILE_S** current) {
    const COM_PROFILE_INDEX_S* profile = UPDATE_FindProfile(key);
    if (profile == nullptr) {
        return -1;
    }
    const COM_PART_TABLE_INDEX_S* table = UPDATE_FindPartTable(key);
    if (table == nullptr) {
        return -1;
    }
    DEVICE_PROFILE_S& linked = g_astLinkedProfile[profile - g_astProfileIndex];
    linked = *profile->pstProfile;
    linked.pstPartTable = table->pstTable;
    g_pstCurrentProfile = &linked;
    if (current != nullptr) {
        *current = &linked;
    }
    return 0;
}

int UPDATE_SelectDeviceProfile(const DEVICE_PROFILE_S** current) {
    return COM_SelectDeviceProfileKey(DEVICE_PROFILE_KEY, current);
}

// A pointer fetched earlier keeps naming the old profile after another key is selected.
const DEVICE_PROFILE_S* COM_CurrentProfile() { return g_pstCurrentProfile; }

bool COM_IsWholeSet(uint32_t mask) {
    const uint32_t supported = g_pstCurrentProfile != nullptr ? g_pstCurrentProfile->uiImageMask : 0;
    // XOR marks the kinds on which request and profile differ, and the mask drops those outside
    // the "all" set. With profile 1 (0x1F), a request of 0x03 gives 0x1C & 0xA3 = 0, true; the
    // full 0xA3 gives 0xBC & 0xA3 = 0xA0, false, because it asks for kinds that the profile lacks.
    return ((mask ^ supported) & IMAGE_MASK_ALL) == 0;
}
