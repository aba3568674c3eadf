// fwpack profiles: the built-in device profiles a package can be made for, as mkimage -T
// list shows its image types: each with its flash, the image kinds it updates, and each slot
// with its table position, its device and its partition.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/progress.h"
#include "cli/units.h"
#include "commands.h"
#include "common/image_type.h"
#include "package/package_format.h"

namespace {

// CLI_Parse and CLI_CheckOperands both take this table. The layout it promises is produced by
// PrintProfile, and with --json by JsonProfile, so a column added to one belongs in the other and
// in this text.
const CLI_COMMAND_S kProfiles = {
    FWPACK_PROGRAM,
    "profiles",
    "[--json]\n",
    "  the built-in device profiles: the flash, the image kinds each updates, and\n"
    "  each slot with its table position, its device and its partition (offset and\n"
    "  size)\n",
    {{"json", nullptr, "the profiles as one JSON document"}, CLI_QuietOption()},
};

// The image kinds by the names the package tool gives their images (bit k, kind k).
constexpr const char* kKindNames[IMAGE_TYPE_BUTT] = {"kernel", "program", "uboot", "config",
                                                     "bootlogo", "activex", "update", "oem",
                                                     "uboot_slave", "kernel_slave", "program_slave", "tvconfig"};

// Gives the names in ascending bit order, whatever the mask. A mask of 0 gives an empty list, and
// bits at or above IMAGE_TYPE_BUTT are passed over without notice.
std::vector<std::string> KindNames(uint32_t mask) {
    std::vector<std::string> kinds;
    for (uint32_t kind = 0; kind < IMAGE_TYPE_BUTT; ++kind) {
        // For the mask 0x5, bits 0 and 2 are set, which gives "kernel" and "uboot".
        if ((mask & (1U << kind)) != 0) {
            // A kind added to the enum without a name in kKindNames would leave a null pointer
            // there, from which no string can be built, so both must grow together and in the same
            // order.
            kinds.emplace_back(kKindNames[kind]);
        }
    }
    return kinds;
}

// The name may fill its 16 bytes with no terminator, so the length is capped rather than left to a
// plain C string read.
std::string PartitionName(const PARTITION_INFO_S& row) { return std::string(row.szName, strnlen(row.szName, 16)); }

// The slot's partition row, or nullptr for a slot without one (or an empty row).
const PARTITION_INFO_S* RowOf(const PARTITION_INFO_S* table, PROFILE_SLOT_E slot) {
    // A negative row means the slot has no partition, so it is tested before it is used as an
    // index.
    const int row = COM_SlotPartitionRow(slot);
    return row >= 0 && table[row].ulSize != 0 ? &table[row] : nullptr;
}

// Prints one profile as text. The key is only shown; the caller has already looked up the profile
// and the partition table that belong to it.
void PrintProfile(uint32_t key, const DEVICE_PROFILE_S* profile, const PARTITION_INFO_S* table) {
    std::printf("profile %" PRIu32 ": %s flash, at least %" PRIu32 " table entries\n", key,
                profile->uiFlashType == FLASH_TYPE_NOR ? "NOR" : "NAND", PKG_MinimumCount(profile));
    // The kinds it updates, wrapped under their label.
    char label[32];
    // The longest label, with eight hex digits, takes 21 characters and its terminator, so 32
    // bytes hold it.
    std::snprintf(label, sizeof label, "  kinds (0x%" PRIX32 "):", profile->uiImageMask);
    std::string line = label;
    for (const std::string& kind : KindNames(profile->uiImageMask)) {
        // The 1 is the space put before each name. With 70 characters on the line, "bootlogo"
        // makes 79 and stays, while "program_slave" would make 84 and starts a new line.
        if (line.size() + 1 + kind.size() > 79) {
            std::printf("%s\n", line.c_str());
            // As many spaces as the label is long, so the names on later lines start in the same
            // column as those on the first.
            line = std::string(std::strlen(label), ' ');
        }
        line += " " + kind;
    }
    // The loop prints a line only when the next name overflows it, so the last one is still
    // pending here. With no kinds it is the label alone.
    std::printf("%s\n", line.c_str());
    std::printf("  %-14s %3s  %-10s  %-14s %10s %10s\n", "role", "pos", "device", "partition", "offset", "size");
    for (uint32_t slot = 0; slot < PROFILE_SLOT_BUTT; ++slot) {
        const PROFILE_SLOT_S& place = profile->astSlot[slot];
        // A slot without a device is not part of this profile. JsonProfile skips by the same test,
        // so both forms list the same slots.
        if (place.pszDevice == nullptr) {
            continue;
        }
        const PARTITION_INFO_S* row = RowOf(table, static_cast<PROFILE_SLOT_E>(slot));
        char offset[16] = "-";
        if (row != nullptr) {
            std::snprintf(offset, sizeof offset, "0x%08" PRIX32, row->ulOffset);
        }
        // The strings made by PartitionName and CLI_ByteSize are temporaries that live until this
        // printf returns, so their c_str() pointers may be passed here but not kept.
        std::printf("  %-14s %3" PRIu32 "  %-10s  %-14s %10s %10s\n", PKG_SlotName(static_cast<PROFILE_SLOT_E>(slot)),
                    place.uiFileIndex, place.pszDevice, row != nullptr ? PartitionName(*row).c_str() : "-", offset,
                    row != nullptr ? CLI_ByteSize(row->ulSize).c_str() : "-");
    }
    std::printf("  %-14s %3" PRIu32 "\n  %-14s %3" PRIu32 "\n", "update_tool", PKG_UpdateToolPosition(profile),
                "custom_package", PKG_CustomPosition(profile));
}

// The same facts as PrintProfile, but offsets, sizes and the mask stay plain numbers, so a program
// reading them has no hex or units to parse.
CLI_JSON JsonProfile(uint32_t key, const DEVICE_PROFILE_S* profile, const PARTITION_INFO_S* table) {
    CLI_JSON slots = CLI_JSON::array();
    for (uint32_t slot = 0; slot < PROFILE_SLOT_BUTT; ++slot) {
        const PROFILE_SLOT_S& place = profile->astSlot[slot];
        if (place.pszDevice == nullptr) {
            continue;
        }
        const PARTITION_INFO_S* row = RowOf(table, static_cast<PROFILE_SLOT_E>(slot));
        // Stays null for a slot without a partition row, so the "partition" key is present in each
        // slot.
        CLI_JSON partition = nullptr;
        if (row != nullptr) {
            partition = {{"name", PartitionName(*row)},
                         {"offset", row->ulOffset},
                         {"size", row->ulSize},
                         {"erase_size", row->ulEraseSize}};
        }
        slots.push_back({{"role", PKG_SlotName(static_cast<PROFILE_SLOT_E>(slot))},
                         {"position", place.uiFileIndex},
                         {"device", place.pszDevice},
                         {"partition", partition}});
    }
    return {{"key", key},
            {"flash", profile->uiFlashType == FLASH_TYPE_NOR ? "nor" : "nand"},
            {"image_mask", profile->uiImageMask},
            {"kinds", KindNames(profile->uiImageMask)},
            {"minimum_count", PKG_MinimumCount(profile)},
            {"slots", slots},
            {"update_tool", PKG_UpdateToolPosition(profile)},
            {"custom_package", PKG_CustomPosition(profile)}};
}

}  // namespace

int FWPACK_Profiles(int argc, char** argv) {
    CLI_ARGS_S args;
    int status = CLI_Parse(kProfiles, argc, argv, &args);
    if (status == CLI_PARSED) {
        // The command takes no operands: both the least and the most are 0.
        status = CLI_CheckOperands(kProfiles, args, 0, 0);
    }
    if (status != CLI_PARSED) {
        return status;
    }
    CLI_JSON profiles = CLI_JSON::array();
    bool first = true;
    // Keys are found by probing 0 to 255; a profile registered under a higher key would not be
    // listed.
    for (uint32_t key = 0; key < 256; ++key) {
        const COM_PROFILE_INDEX_S* profile = UPDATE_FindProfile(key);
        const COM_PART_TABLE_INDEX_S* table = UPDATE_FindPartTable(key);
        // A key counts only when it has both a profile and a partition table, since the slots are
        // described from the two together.
        if (profile == nullptr || table == nullptr) {
            continue;
        }
        // JSON is collected and printed once after the loop, so the output is one document; text
        // is printed as the loop goes.
        if (args.Has("json")) {
            profiles.push_back(JsonProfile(key, profile->pstProfile, table->pstTable));
            continue;
        }
        std::printf("%s", first ? "" : "\n");
        PrintProfile(key, profile->pstProfile, table->pstTable);
        // Cleared only after a profile was printed, so skipped keys leave no blank line at the
        // top.
        first = false;
    }
    if (args.Has("json")) {
        CLI_JSON document = CLI_JsonDocument();
        document["default"] = DEVICE_PROFILE_KEY;
        document["profiles"] = profiles;
        CLI_PrintJson(document);
    }
    return CLI_OK;
}
