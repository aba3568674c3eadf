#include "update/pass_check.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/image_type.h"
#include "flash/partition_room.h"
#include "flash/write_flash.h"
#include "package/entry_place.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "update/pass_plan.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// The table position is kept beside the record so that a refusal can name the entry.
struct UsedEntry {
    uint32_t position;
    FILE_STRUCT_S entry;
};

// Every entry the pass reads: its images, the update tool it would run, the custom
// package it would load.
std::vector<UsedEntry> EntriesOfPass(const UPDATE_PASS_S* pass, const DEVICE_PROFILE_S* profile) {
    std::vector<UsedEntry> used;
    for (PROFILE_SLOT_E slot : UPDATE_PassImageSlots(pass->uiPassMask)) {
        const uint32_t position = profile->astSlot[slot].uiFileIndex;
        used.push_back({position, pass->pstFileStruct->RawEntry(position)});
    }
    if (pass->uiPassMask & IMAGE_MASK_UPDATE) {
        const uint32_t position = PKG_UpdateToolPosition(profile);
        used.push_back({position, pass->pstFileStruct->RawEntry(position)});
    }
    // A boot loader pass does not load the custom package, so damage there must not stop it.
    if (!(pass->uiPassMask & IMAGE_MASK_UBOOT)) {
        const uint32_t position = PKG_CustomPosition(profile);
        used.push_back({position, pass->pstFileStruct->RawEntry(position)});
    }
    return used;
}

// Compares half-open ranges, so images that just touch do not overlap: 0x0 with length 0x1000 ends
// at 0x1000, where the next may start. The ends are 64-bit because a 32-bit sum could wrap:
// 0xFFFFFF00 plus 0x200 would become 0x100. Callers pass only images with a length, since an empty
// one inside another's range would count as overlapping.
bool Overlap(const FILE_STRUCT_S& a, const FILE_STRUCT_S& b) {
    const uint64_t aEnd = static_cast<uint64_t>(a.FlashOffset) + a.FileLength;
    const uint64_t bEnd = static_cast<uint64_t>(b.FlashOffset) + b.FileLength;
    return a.FlashOffset < bEnd && b.FlashOffset < aEnd;
}

}  // namespace

bool UPDATE_CarriesKind(const PKG_FILE_TABLE_S& table, const DEVICE_PROFILE_S* profile, uint32_t bit) {
    std::vector<PROFILE_SLOT_E> slots = UPDATE_PassImageSlots(bit);
    if (bit == IMAGE_MASK_CONFIG) {
        slots.push_back(PROFILE_SLOT_CONFIG);
    }
    if (bit == IMAGE_MASK_OEM) {
        slots.push_back(PROFILE_SLOT_ACTIVEX);
        if (table.Entry(PKG_CustomPosition(profile)).FileLength != 0) {
            return true;
        }
    }
    for (PROFILE_SLOT_E slot : slots) {
        if (profile->astSlot[slot].pszDevice != nullptr &&
            table.Entry(profile->astSlot[slot].uiFileIndex).FileLength != 0) {
            return true;
        }
    }
    return false;
}

int UPDATE_CheckPass(const UPDATE_PASS_S* pass) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    struct stat status {};
    if (SYS_Stat(pass->pszBinFile, &status) != 0) {
        LOG_BOTH("package %s cannot be examined: nothing erased or written\n", SYS_LogText(pass->pszBinFile).c_str());
        return -1;
    }
    const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
    for (const UsedEntry& used : EntriesOfPass(pass, profile)) {
        const PKG_ENTRY_PLACE_E place = PKG_CheckEntryPlace(used.entry, fileSize);
        if (place != PKG_ENTRY_ABSENT && place != PKG_ENTRY_INSIDE) {
            LOG_BOTH("package %s is damaged: entry %u (offset %u, length %u) %s; nothing erased or written\n",
                     SYS_LogText(pass->pszBinFile).c_str(), used.position, used.entry.FileOffset, used.entry.FileLength,
                     PKG_EntryPlaceText(place));
            return -1;
        }
    }

    // Only images the package carries are written; each must fit its partition.
    std::vector<std::pair<PROFILE_SLOT_E, FILE_STRUCT_S>> images;
    for (PROFILE_SLOT_E slot : UPDATE_PassImageSlots(pass->uiPassMask)) {
        const FILE_STRUCT_S entry = pass->pstFileStruct->RawEntry(profile->astSlot[slot].uiFileIndex);
        if (entry.FileLength == 0) {
            continue;
        }
        if (FLASH_CheckImageRoom(slot, profile->uiFlashType, entry.FileLength, entry.FlashOffset) != 0) {
            return -1;
        }
        images.emplace_back(slot, entry);
    }
    if (profile->uiFlashType == FLASH_TYPE_NOR) {
        for (size_t i = 0; i < images.size(); ++i) {
            for (size_t j = i + 1; j < images.size(); ++j) {
                if (Overlap(images[i].second, images[j].second)) {
                    LOG_BOTH("images at 0x%x (%u bytes) and 0x%x (%u bytes) overlap on the chip: nothing erased "
                             "or written\n",
                             images[i].second.FlashOffset, images[i].second.FileLength, images[j].second.FlashOffset,
                             images[j].second.FileLength);
                    return -1;
                }
            }
        }
    }
    return 0;
}

int UPDATE_CheckPassTools(const UPDATE_PASS_S* pass) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    std::vector<PROFILE_SLOT_E> slots = UPDATE_PassImageSlots(pass->uiPassMask);
    if (pass->uiPassMask & IMAGE_MASK_CONFIG) {
        slots.push_back(PROFILE_SLOT_CONFIG);  // erased, never written
    }
    FLASH_ROOT_KIND_S root;
    bool rootKnown = false;
    for (PROFILE_SLOT_E slot : slots) {
        const PROFILE_SLOT_S& place = profile->astSlot[slot];
        const FILE_STRUCT_S& entry = pass->pstFileStruct->Entry(place.uiFileIndex);
        // The config slot is checked even with no image in the package, because its partition is
        // erased all the same.
        if (entry.FileLength == 0 && slot != PROFILE_SLOT_CONFIG) {
            continue;  // the pass keeps that partition as it is
        }
        // The root kind is read at the first slot that needs it and reused for the rest; a pass
        // with nothing to write never reads it.
        if (!rootKnown) {
            root = FLASH_ReadRootKind();
            rootKnown = true;
        }
        if (FLASH_CheckWriteFlash(root, place.pszDevice, pass->pszBinFile, profile->uiFlashType, entry.FileOffset,
                                  entry.FileLength, entry.FlashOffset) != 0) {
            return -1;
        }
    }
    return 0;
}

int UPDATE_CheckRequest(const UPDATE_PASS_S* pass, std::string* why) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    const PKG_FILE_TABLE_S& table = *pass->pstFileStruct;
    const std::string package = SYS_LogText(pass->pszBinFile);
    const std::vector<FILE_STRUCT_S> past =
        PKG_ReadRecordsPastCount(pass->pszBinFile, table.uiCount, PKG_MinimumCount(profile));
    const uint32_t cut = PKG_FindCutEntry(table.uiCount, past.data(), static_cast<uint32_t>(past.size()),
                                          table.ullFileSize);
    if (cut != PKG_NO_POSITION) {
        const FILE_STRUCT_S& entry = past[cut - table.uiCount];
        *why = "package " + package + " is damaged: its table count " + std::to_string(table.uiCount) +
               " leaves out entry " + std::to_string(cut) + " (offset " + std::to_string(entry.FileOffset) +
               ", length " + std::to_string(entry.FileLength) + "); nothing erased or written\n";
        return -1;
    }
    const uint32_t kinds = pass->pstUpdatePara->usUpdateType & ~IMAGE_MASK_UPDATE;
    if (kinds == 0) {
        return 0;
    }
    for (uint32_t kind = 0; kind < IMAGE_TYPE_BUTT; ++kind) {
        if ((kinds & (1U << kind)) != 0 && UPDATE_CarriesKind(table, profile, 1U << kind)) {
            return 0;
        }
    }
    *why = "package " + package + " carries none of the requested images: nothing erased or written\n";
    return -1;
}
