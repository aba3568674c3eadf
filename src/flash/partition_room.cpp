#include "flash/partition_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// Bytes of the NAND partition outside its bad blocks; false when the query fails.
bool GoodBytes(int fd, const mtd_info_user& info, uint64_t* good) {
    *good = info.size;
    for (uint64_t block = 0; block < info.size; block += info.erasesize) {
        loff_t at = static_cast<loff_t>(block);
        const int bad = SYS_Ioctl(fd, MEMGETBADBLOCK, &at);
        if (bad < 0 && errno == EOPNOTSUPP) {
            return true;  // the driver keeps no bad blocks
        }
        if (bad < 0) {
            return false;
        }
        if (bad > 0) {
            *good -= info.erasesize;
        }
    }
    return true;
}

// Where the image goes: at a chip offset (package mode on NOR), or from the partition's
// own start (single-image mode).
enum class Placement { ChipOffset, PartitionStart };

// The partition's node, opened and asked for its geometry: false after saying why not.
bool OpenPartition(const std::string& path, UniqueFd* fd, mtd_info_user* info) {
    // Without blocking: a FIFO in place of the node would hold open() until a writer came.
    fd->reset(SYS_Open(path, O_RDONLY | O_NONBLOCK));
    struct stat status {};
    if (*fd && SYS_Fstat(fd->get(), &status) == 0 && !S_ISCHR(status.st_mode)) {
        LOG_BOTH("%s is not a flash device: nothing erased or written\n", path.c_str());
        return false;
    }
    if (!*fd || SYS_Ioctl(fd->get(), MEMGETINFO, info) != 0 || info->erasesize == 0) {
        LOG_BOTH("cannot read the size of %s, error %s: nothing erased or written\n", path.c_str(),
                 std::strerror(errno));
        return false;
    }
    return true;
}

bool FitsGoodBlocks(int fd, const mtd_info_user& info, const std::string& path, uint32_t length) {
    uint64_t good = 0;
    if (!GoodBytes(fd, info, &good)) {
        LOG_BOTH("cannot read the bad blocks of %s, error %s: nothing erased or written\n", path.c_str(),
                 std::strerror(errno));
        return false;
    }
    if (length > good) {
        LOG_BOTH("image of %u bytes does not fit %s (%llu bytes in good blocks): nothing erased or written\n",
                 length, path.c_str(), static_cast<unsigned long long>(good));
        return false;
    }
    return true;
}

bool FitsPartition(const mtd_info_user& info, const std::string& path, uint32_t length) {
    if (length > info.size) {
        LOG_BOTH("image of %u bytes does not fit %s (%u bytes): nothing erased or written\n", length, path.c_str(),
                 info.size);
        return false;
    }
    return true;
}

// Where an image at a chip offset stands against a partition that lies at [start, end) on
// the chip in blocks of eraseSize: the copy erases whole blocks from its offset on, and the
// driver refuses an erase that does not start a block, which in a pass of several images
// would come after the images before it were written.
enum class ChipPlace { Fits, Outside, Unaligned };

ChipPlace JudgeChipPlace(uint64_t start, uint64_t end, uint32_t eraseSize, uint32_t length, uint32_t flashOffset) {
    if (flashOffset < start || static_cast<uint64_t>(flashOffset) + length > end) {
        return ChipPlace::Outside;
    }
    return eraseSize == 0 || flashOffset % eraseSize != 0 ? ChipPlace::Unaligned : ChipPlace::Fits;
}

// The partition's place on the chip: from the kernel, else from the profile's table.
bool FitsChipRange(PROFILE_SLOT_E slot, const mtd_info_user& info, const std::string& path, uint32_t length,
                  uint32_t flashOffset) {
    uint64_t start = 0;
    if (!SYS_MtdPartitionOffset(path, &start)) {
        const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
        const int row = COM_SlotPartitionRow(slot);
        if (row < 0 || profile->pstPartTable == nullptr) {
            LOG_BOTH("cannot tell where %s lies on the chip: nothing erased or written\n", path.c_str());
            return false;
        }
        start = profile->pstPartTable[row].ulOffset;
    }
    const uint64_t end = start + info.size;
    switch (JudgeChipPlace(start, end, info.erasesize, length, flashOffset)) {
    case ChipPlace::Fits:
        return true;
    case ChipPlace::Outside:
        LOG_BOTH("image at 0x%x of %u bytes does not fit %s (0x%llx to 0x%llx on the chip): nothing erased or "
                 "written\n",
                 flashOffset, length, path.c_str(), static_cast<unsigned long long>(start),
                 static_cast<unsigned long long>(end));
        return false;
    case ChipPlace::Unaligned:
        break;
    }
    LOG_BOTH("image at 0x%x does not start an erase block of %s (blocks of %u bytes): nothing erased or "
             "written\n",
             flashOffset, path.c_str(), info.erasesize);
    return false;
}

int CheckRoom(PROFILE_SLOT_E slot, uint32_t flashType, uint32_t length, uint32_t flashOffset, Placement placement) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    const char* device = profile != nullptr ? profile->astSlot[slot].pszDevice : nullptr;
    if (device == nullptr) {
        LOG_BOTH("no partition for the image of slot %u\n", static_cast<unsigned>(slot));
        return -1;
    }
    const std::string path = SYS_Path(device);
    UniqueFd fd;
    mtd_info_user info{};
    if (!OpenPartition(path, &fd, &info)) {
        return -1;
    }
    bool fits = false;
    if (flashType != FLASH_TYPE_NOR) {
        fits = FitsGoodBlocks(fd.get(), info, path, length);
    } else {
        fits = placement == Placement::PartitionStart ? FitsPartition(info, path, length)
                                                      : FitsChipRange(slot, info, path, length, flashOffset);
    }
    return fits ? 0 : -1;
}

}  // namespace

int FLASH_CheckImageRoom(PROFILE_SLOT_E slot, uint32_t flashType, uint32_t length, uint32_t flashOffset) {
    return CheckRoom(slot, flashType, length, flashOffset, Placement::ChipOffset);
}

int FLASH_CheckPartitionRoom(PROFILE_SLOT_E slot, uint32_t flashType, uint32_t length) {
    return CheckRoom(slot, flashType, length, 0, Placement::PartitionStart);
}

FLASH_ROOM_E FLASH_JudgeProfileRoom(const DEVICE_PROFILE_S* profile, const PARTITION_INFO_S* table,
                                    PROFILE_SLOT_E slot, uint32_t length, uint32_t flashOffset, std::string* why) {
    const int row = COM_SlotPartitionRow(slot);
    const PARTITION_INFO_S* part = row >= 0 && table != nullptr ? &table[row] : nullptr;
    if (profile->astSlot[slot].pszDevice == nullptr || part == nullptr || part->ulSize == 0) {
        return FLASH_ROOM_UNKNOWN;
    }
    const std::string name = "partition \"" + std::string(part->szName, strnlen(part->szName, sizeof part->szName)) +
                             "\"";
    if (profile->uiFlashType != FLASH_TYPE_NOR) {
        if (length > part->ulSize) {
            *why = "does not fit " + name + " (" + std::to_string(part->ulSize) + " bytes)";
            return FLASH_ROOM_TOO_SMALL;
        }
        return FLASH_ROOM_FITS;
    }
    char range[64];
    std::snprintf(range, sizeof range, "0x%x to 0x%llx", part->ulOffset,
                  static_cast<unsigned long long>(uint64_t{part->ulOffset} + part->ulSize));
    char at[16];
    std::snprintf(at, sizeof at, "0x%x", flashOffset);
    switch (JudgeChipPlace(part->ulOffset, uint64_t{part->ulOffset} + part->ulSize, part->ulEraseSize, length,
                           flashOffset)) {
    case ChipPlace::Fits:
        return FLASH_ROOM_FITS;
    case ChipPlace::Outside:
        *why = "at " + std::string(at) + " does not fit " + name + " (" + range + " on the chip)";
        return FLASH_ROOM_TOO_SMALL;
    case ChipPlace::Unaligned:
        break;
    }
    *why = "at " + std::string(at) + " does not start an erase block of " + name + " (blocks of " +
           std::to_string(part->ulEraseSize) + " bytes)";
    return FLASH_ROOM_TOO_SMALL;
}
