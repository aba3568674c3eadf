#include "flash_layout.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "common/profile.h"
#include "layout.h"

namespace {

// Partition names for the nodes a table leaves out, by slot.
constexpr const char* kSlotPartitionNames[PROFILE_SLOT_BUTT] = {
    "chip",    "uboot",   "env",      "config",      "kernel",       "program",       "ActiveX",
    "backenv", "logo_en", "logo_non", "uboot_slave", "kernel_slave", "program_slave", "tvconfig"};

// Rows of a table whose names say they hold the boot environment: the profile's slot 2
// names its device but no row of its own.
int EnvRow(const PARTITION_INFO_S* table) {
    if (table[15].ulSize != 0 && std::strncmp(table[15].szName, "env", sizeof table[15].szName) == 0) {
        return 15;
    }
    return table[2].ulSize != 0 ? 2 : -1;
}

int RowOf(PROFILE_SLOT_E slot, const PARTITION_INFO_S* table) {
    return slot == PROFILE_SLOT_LOGO_ZH ? EnvRow(table) : COM_SlotPartitionRow(slot);
}

// "/dev/mtd12" -> 12; -1 for a device that is no MTD node.
int NodeNumber(const char* device) {
    static constexpr char kPrefix[] = "/dev/mtd";
    if (std::strncmp(device, kPrefix, sizeof kPrefix - 1) != 0) {
        return -1;
    }
    const char* digits = device + sizeof kPrefix - 1;
    int number = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return -1;
        }
        number = number * 10 + (*c - '0');
    }
    return *digits == '\0' ? -1 : number;
}

// What --compact leaves of the large partitions, so that a test's device is small.
uint64_t CompactSize(PROFILE_SLOT_E slot, uint64_t size) {
    switch (slot) {
    case PROFILE_SLOT_CONFIG: return std::min<uint64_t>(size, 0x100000);
    case PROFILE_SLOT_PROGRAM: return std::min<uint64_t>(size, 0x400000);
    case PROFILE_SLOT_KERNEL:
    case PROFILE_SLOT_ACTIVEX:
    case PROFILE_SLOT_UBOOT_SLAVE:
    case PROFILE_SLOT_KERNEL_SLAVE:
    case PROFILE_SLOT_PROGRAM_SLAVE:
    case PROFILE_SLOT_TVCONFIG: return std::min<uint64_t>(size, 0x200000);
    default: return size;
    }
}

}  // namespace

uint32_t SIM_DeviceProfileKey(const std::string& root) {
    std::ifstream in(root + "/sim/profile");
    uint32_t key = DEVICE_PROFILE_KEY;
    if (!(in >> key) || UPDATE_FindProfile(key) == nullptr || UPDATE_FindPartTable(key) == nullptr) {
        return DEVICE_PROFILE_KEY;
    }
    return key;
}

bool SIM_FlashLayout(const SimOptions& options, SimFlash* flash, std::string* why) {
    const COM_PROFILE_INDEX_S* index = UPDATE_FindProfile(options.profileKey);
    const COM_PART_TABLE_INDEX_S* tables = UPDATE_FindPartTable(options.profileKey);
    if (index == nullptr || tables == nullptr) {
        *why = "no profile " + std::to_string(options.profileKey);
        return false;
    }
    const DEVICE_PROFILE_S* profile = index->pstProfile;
    const PARTITION_INFO_S* table = tables->pstTable;
    const std::string named = "profile " + std::to_string(options.profileKey);
    *flash = SimFlash{};
    flash->profileKey = options.profileKey;
    flash->nor = options.flashType.empty() ? profile->uiFlashType == FLASH_TYPE_NOR : options.flashType == "nor";
    // The table's places on the chip hold when the chip is the profile's own (a NOR profile);
    // otherwise the partitions lie end to end in node order.
    const bool tablePlaces = flash->nor && profile->uiFlashType == FLASH_TYPE_NOR;
    std::map<int, SimNode> nodes;
    std::map<int, PROFILE_SLOT_E> roles;
    for (uint32_t slot = 0; slot < PROFILE_SLOT_BUTT; ++slot) {
        const char* device = profile->astSlot[slot].pszDevice;
        if (device == nullptr || slot == PROFILE_SLOT_CHIP) {
            continue;
        }
        const int number = NodeNumber(device);
        if (number < 0) {
            *why = named + " keeps its images on " + device + ", no MTD flash: devsim lays out flash only";
            return false;
        }
        const int row = RowOf(static_cast<PROFILE_SLOT_E>(slot), table);
        if (nodes.count(number) != 0 || row < 0 || table[row].ulSize == 0) {
            continue;
        }
        const PARTITION_INFO_S& part = table[row];
        SimNode node;
        node.name = "mtd" + std::to_string(number);
        node.partition.assign(part.szName, strnlen(part.szName, sizeof part.szName));
        node.size = tablePlaces || !options.compact ? part.ulSize
                                                    : CompactSize(static_cast<PROFILE_SLOT_E>(slot), part.ulSize);
        node.offset = part.ulOffset;
        nodes[number] = node;
        roles[number] = static_cast<PROFILE_SLOT_E>(slot);
    }
    // A node the table gives no partition (profile 4's ActiveX and backup environment) gets
    // a size of its own, behind what the table lays out.
    uint64_t end = tablePlaces ? table[0].ulSize : 0;
    for (const auto& [number, node] : nodes) {
        end = std::max(end, node.offset + node.size);
    }
    for (uint32_t slot = 0; slot < PROFILE_SLOT_BUTT; ++slot) {
        const char* device = profile->astSlot[slot].pszDevice;
        const int number = device != nullptr && slot != PROFILE_SLOT_CHIP ? NodeNumber(device) : -1;
        if (number < 0 || nodes.count(number) != 0) {
            continue;
        }
        SimNode node;
        node.name = "mtd" + std::to_string(number);
        node.partition = kSlotPartitionNames[slot];
        node.size = slot == PROFILE_SLOT_BACKENV ? 0x80000 : 0x100000;
        node.offset = end;
        end += node.size;
        nodes[number] = node;
        roles[number] = static_cast<PROFILE_SLOT_E>(slot);
    }
    end = 0;
    for (auto& [number, node] : nodes) {
        if (!tablePlaces) {
            node.offset = end;
        }
        end = std::max(end, node.offset + node.size);
        flash->nodes.push_back(node);
        if (roles[number] == PROFILE_SLOT_LOGO_ZH) {
            flash->envNode = node.name;
        } else if (roles[number] == PROFILE_SLOT_BACKENV) {
            flash->backenvNode = node.name;
        }
    }
    if (flash->nor) {
        flash->chipSize = tablePlaces ? std::max<uint64_t>(table[0].ulSize, end) : end;
        uint64_t covered = 0;
        for (const SimNode& node : flash->nodes) {
            covered += node.size;
        }
        flash->chipHasGaps = covered != flash->chipSize;
    }
    const uint32_t tableErase = table[1].ulEraseSize != 0 ? table[1].ulEraseSize : 0x20000;
    const uint32_t defaultErase = options.flashType.empty() ? tableErase : flash->nor ? 0x10000 : 0x20000;
    flash->eraseSize = options.eraseSize != 0 ? options.eraseSize : defaultErase;
    flash->pageSize = options.pageSize != 0 ? options.pageSize : flash->nor ? 1 : 2048;
    return true;
}
