#include "flash/partition_read.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <mtd/mtd-user.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/sys_io.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The node, opened without waiting (a FIFO there never holds the read) and known to be a flash
// device, with its geometry.
bool OpenFlash(const std::string& path, UniqueFd* fd, mtd_info_user* info, std::string* why) {
    fd->reset(SYS_Open(path, O_RDONLY | O_NONBLOCK));
    if (!*fd) {
        *why = Errno("cannot open " + path);
        return false;
    }
    struct stat status {};
    if (SYS_Fstat(fd->get(), &status) != 0 || !S_ISCHR(status.st_mode) ||
        SYS_Ioctl(fd->get(), MEMGETINFO, info) != 0 || info->erasesize == 0) {
        *why = path + " is not a flash device";
        return false;
    }
    return true;
}

bool ReadAt(int fd, const std::string& path, uint64_t offset, uint8_t* buffer, size_t length, std::string* why) {
    if (SYS_Lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        *why = Errno("cannot seek on " + path);
        return false;
    }
    const SYS_TRANSFER_S got = SYS_ReadFull(fd, buffer, length);
    if (!got.Whole(length)) {
        errno = got.Cause();
        char at[32];
        std::snprintf(at, sizeof at, " at 0x%llx", static_cast<unsigned long long>(offset));
        *why = Errno("cannot read " + path + at);
        return false;
    }
    return true;
}

// Room for the image, for a length the flash can hold (a damaged delta may name any length).
bool Allocate(const std::string& path, uint64_t length, uint64_t room, std::vector<uint8_t>* bytes, std::string* why) {
    if (length > room) {
        *why = path + " ends before the image does";
        return false;
    }
    try {
        bytes->assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        *why = "no memory for an image of " + std::to_string(length) + " bytes";
        return false;
    }
    return true;
}

bool ReadNand(const std::string& path, uint64_t length, std::vector<uint8_t>* bytes, std::string* why) {
    UniqueFd fd;
    mtd_info_user info{};
    if (!OpenFlash(path, &fd, &info, why) || !Allocate(path, length, info.size, bytes, why)) {
        return false;
    }
    uint64_t done = 0;
    for (uint64_t block = 0; done < length; block += info.erasesize) {
        if (block >= info.size) {
            *why = path + " ends before the image does";
            return false;
        }
        loff_t at = static_cast<loff_t>(block);
        const int bad = SYS_Ioctl(fd.get(), MEMGETBADBLOCK, &at);
        if (bad < 0 && errno != EOPNOTSUPP) {
            *why = Errno("cannot ask " + path + " for its bad blocks");
            return false;
        }
        if (bad > 0) {
            continue;
        }
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(info.erasesize, length - done));
        if (!ReadAt(fd.get(), path, block, bytes->data() + done, chunk, why)) {
            return false;
        }
        done += chunk;
    }
    return true;
}

bool ReadNor(const std::string& path, uint32_t flashOffset, uint64_t length, std::vector<uint8_t>* bytes,
             std::string* why) {
    UniqueFd fd;
    mtd_info_user info{};
    if (!OpenFlash(path, &fd, &info, why) ||
        !Allocate(path, length, info.size > flashOffset ? info.size - flashOffset : 0, bytes, why)) {
        return false;
    }
    return ReadAt(fd.get(), path, flashOffset, bytes->data(), static_cast<size_t>(length), why);
}

}  // namespace

bool FLASH_ReadBackImage(PROFILE_SLOT_E slot, uint32_t flashType, uint32_t flashOffset, uint64_t length,
                         std::vector<uint8_t>* bytes, std::string* why) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    const char* device = profile != nullptr && slot < PROFILE_SLOT_BUTT ? profile->astSlot[slot].pszDevice : nullptr;
    if (device == nullptr) {
        *why = "the device has no partition for it";
        return false;
    }
    if (flashType == FLASH_TYPE_NOR) {
        return ReadNor(SYS_Path("/dev/mtd0"), flashOffset, length, bytes, why);
    }
    return ReadNand(SYS_Path(device), length, bytes, why);
}
