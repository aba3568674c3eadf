#include "fwpack/device_rules.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/units.h"
#include "common/image_type.h"
#include "custom/zip_check.h"
#include "flash/partition_room.h"
#include "package/entry_place.h"
#include "package/version.h"
#include "update/pass_check.h"
#include "update/pass_plan.h"

namespace {

struct Findings {
    std::vector<PKG_FINDING_S> list;
    void Error(std::string text) { list.push_back({PKG_SEVERITY_ERROR, std::move(text)}); }
    void Warning(std::string text) { list.push_back({PKG_SEVERITY_WARNING, std::move(text)}); }
};

// An image the package carries for a slot: its entry and its position.
struct SlotImage {
    PROFILE_SLOT_E slot;
    uint32_t position;
    FILE_STRUCT_S entry;
};

std::string EntryLabel(const SlotImage& image) {
    return "entry " + std::to_string(image.position) + " (" + PKG_Printable(PKG_EntryName(image.entry)) + ") of " +
           CLI_ByteCount(image.entry.FileLength);
}

// Whether some request writes the slot on a profile whose partition table is table: a kind
// of the profile's set whose pass writes it (a slave partition only where the board has it).
bool SlotWritten(const DEVICE_PROFILE_S* profile, const PARTITION_INFO_S* table, PROFILE_SLOT_E slot) {
    if (profile->astSlot[slot].pszDevice == nullptr) {
        return false;
    }
    for (const UPDATE_WRITE_STEP_S& step : UPDATE_WriteSteps()) {
        if (step.eSlot == slot && (profile->uiImageMask & step.uiBit) != 0) {
            return true;
        }
    }
    for (const UPDATE_SLAVE_STEP_S& step : UPDATE_SlaveSteps()) {
        if (step.eSlot == slot && (profile->uiImageMask & step.uiMasks) != 0 && table != nullptr &&
            table[step.uiPartitionRow].ulSize != 0) {
            return true;
        }
    }
    return false;
}

// The images the package carries in the profile's slots that some step writes or erases.
std::vector<SlotImage> CarriedImages(PKG_PackageFile& package, const DEVICE_PROFILE_S* profile) {
    std::vector<SlotImage> images;
    for (uint32_t slot = 0; slot < PROFILE_SLOT_BUTT; ++slot) {
        const PROFILE_SLOT_S& place = profile->astSlot[slot];
        const bool written = std::any_of(UPDATE_WriteSteps().begin(), UPDATE_WriteSteps().end(),
                                         [&](const auto& step) { return step.eSlot == slot; }) ||
                             std::any_of(UPDATE_SlaveSteps().begin(), UPDATE_SlaveSteps().end(),
                                         [&](const auto& step) { return step.eSlot == slot; });
        if (!written || place.pszDevice == nullptr || place.uiFileIndex >= package.Count()) {
            continue;
        }
        const FILE_STRUCT_S entry = package.Entry(place.uiFileIndex);
        if (PKG_CheckEntryPlace(entry, package.Size()) == PKG_ENTRY_INSIDE) {
            images.push_back({static_cast<PROFILE_SLOT_E>(slot), place.uiFileIndex, entry});
        }
    }
    return images;
}

// The table as the update job holds it, as far as the profile reads it.
PKG_FILE_TABLE_S JobTable(PKG_PackageFile& package, const DEVICE_PROFILE_S* profile) {
    PKG_FILE_TABLE_S table;
    table.uiCount = package.Count();
    table.uiHeld = std::min(package.EntriesInFile(), PKG_MinimumCount(profile));
    table.ullFileSize = package.Size();
    table.pstFileStruct.reset(new FILE_STRUCT_S[std::max<uint32_t>(table.uiHeld, 1)]());
    for (uint32_t i = 0; i < table.uiHeld; ++i) {
        table.pstFileStruct[i] = package.Entry(i);
    }
    return table;
}

// A request of any kind the profile has finds something to write: else every update of the
// package is refused ("carries none of the requested images").
void JudgeAnyImage(PKG_PackageFile& package, const FWPACK_DEVICE_S& device, Findings* out) {
    const PKG_FILE_TABLE_S table = JobTable(package, device.profile);
    for (uint32_t kind = 0; kind < IMAGE_TYPE_BUTT; ++kind) {
        const uint32_t bit = 1U << kind;
        if (bit != IMAGE_MASK_UPDATE && (device.profile->uiImageMask & bit) != 0 &&
            UPDATE_CarriesKind(table, device.profile, bit)) {
            return;
        }
    }
    out->Error("the package carries no image that profile " + std::to_string(device.key) +
               " writes: the device refuses every update of it (\"carries none of the requested images\")");
}

// The profiles whose slot of the same role, at the same position, some request writes.
bool AnyProfileHolds(const SlotImage& image) {
    for (uint32_t key = 0; key < 256; ++key) {
        const COM_PROFILE_INDEX_S* profile = UPDATE_FindProfile(key);
        const COM_PART_TABLE_INDEX_S* table = UPDATE_FindPartTable(key);
        if (profile == nullptr || table == nullptr ||
            profile->pstProfile->astSlot[image.slot].uiFileIndex != image.position ||
            !SlotWritten(profile->pstProfile, table->pstTable, image.slot)) {
            continue;
        }
        std::string why;
        if (FLASH_JudgeProfileRoom(profile->pstProfile, table->pstTable, image.slot, image.entry.FileLength,
                                   image.entry.FlashOffset, &why) != FLASH_ROOM_TOO_SMALL) {
            return true;
        }
    }
    return false;
}

void JudgeRoom(const std::vector<SlotImage>& images, const FWPACK_DEVICE_S& device, Findings* out) {
    for (const SlotImage& image : images) {
        // The config partition is only erased: its image is never written. A slot that no
        // request writes is the lint's (a position the device never reads).
        if (image.slot == PROFILE_SLOT_CONFIG || !SlotWritten(device.profile, device.profile->pstPartTable, image.slot)) {
            continue;
        }
        std::string why;
        if (device.named) {
            if (FLASH_JudgeProfileRoom(device.profile, device.profile->pstPartTable, image.slot,
                                       image.entry.FileLength, image.entry.FlashOffset, &why) == FLASH_ROOM_TOO_SMALL) {
                out->Error(EntryLabel(image) + " " + why + " on profile " + std::to_string(device.key) +
                           ": the device refuses the package before anything is erased");
            }
        } else if (!AnyProfileHolds(image)) {
            out->Warning(EntryLabel(image) + " fits the " + PKG_SlotName(image.slot) +
                         " partition of no profile: every device refuses the package before anything is erased");
        }
    }
}

void JudgeBoards(PKG_PackageFile& package, const FWPACK_DEVICE_S& device, Findings* out) {
    const std::span<const uint8_t> front = package.Front();
    const std::string_view list = PKG_CompatText(front.data(), front.size());
    for (const std::string& board : device.boards) {
        std::string text(list);
        if (!PKG_FindBoard(text.data(), board.c_str())) {
            out->Error("board type " + PKG_Printable(board) +
                       " is not among the board types the device examines: it refuses the package (\"Board type "
                       "is not compatible.\")");
        }
    }
}

// The custom package through the device's archive check, over its bytes in the package file.
void JudgeCustom(PKG_PackageFile& package, const FWPACK_DEVICE_S& device, Findings* out) {
    const uint32_t position = PKG_CustomPosition(device.profile);
    const FILE_STRUCT_S entry = package.Entry(position);
    if (position >= package.Count() || PKG_CheckEntryPlace(entry, package.Size()) != PKG_ENTRY_INSIDE) {
        return;
    }
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = entry.FileOffset / page * page;
    const size_t length = static_cast<size_t>(entry.FileOffset - start + entry.FileLength);
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, package.Fd(), static_cast<off_t>(start));
    const std::string label = "the custom package (entry " + std::to_string(position) + ")";
    if (map == MAP_FAILED) {
        out->Error(label + " cannot be read: " + std::strerror(errno));
        return;
    }
    std::string reason;
    const CUSTOM_ZIP_CHECK_E verdict = CUSTOM_CheckCustomBytes(static_cast<const uint8_t*>(map) + (entry.FileOffset - start),
                                                        entry.FileLength, &reason);
    munmap(map, length);
    if (verdict == CUSTOM_ZIP_NOT_ZIP) {
        out->Error(label + " is no zip archive: the device's unzip fails and the update skips its OEM step");
    } else if (verdict == CUSTOM_ZIP_REFUSED) {
        out->Error(label + " is refused by the device's archive check (" + PKG_Printable(reason) +
                   "): the update skips its OEM step");
    }
}

}  // namespace

std::vector<PKG_FINDING_S> FWPACK_DeviceFindings(PKG_PackageFile& package, const FWPACK_DEVICE_S& device) {
    Findings findings;
    if (package.Count() == 0) {
        return findings.list;  // nothing more to say than the lint's
    }
    const std::vector<SlotImage> images = CarriedImages(package, device.profile);
    JudgeAnyImage(package, device, &findings);
    JudgeRoom(images, device, &findings);
    JudgeBoards(package, device, &findings);
    JudgeCustom(package, device, &findings);
    return findings.list;
}
