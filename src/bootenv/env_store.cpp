#include "bootenv/env_store.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cstring>
#include <memory>
#include <new>

#include "bootenv/env_text.h"
#include "package/crc.h"
#include "package/version.h"
#include "platform/sys_io.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update_nvram";

static_assert(sizeof(FLASH_ERASE_INFO_S) == sizeof(erase_info_user), "the kernel's erase request");

namespace {

// Reads up to size bytes; the end of the device ends the read early. False on an error,
// even after part of the copy arrived: an incomplete copy must never be erased.
bool ReadCopy(int fd, uint8_t* buffer, uint32_t size) { return SYS_ReadFull(fd, buffer, size).error == 0; }

// Writes size bytes; -1 when the write failed or the device took fewer.
int WriteCopy(int fd, const uint8_t* buffer, uint32_t size) { return SYS_WriteFull(fd, buffer, size).Whole(size) ? 0 : -1; }

// Whether the copy's stored CRC fits its data for either environment size.
bool SealedForSomeSize(const uint8_t* copy, uint32_t readSize) {
    for (uint32_t size : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        if (size <= readSize) {
            const uint32_t stored = static_cast<uint32_t>(copy[0]) | static_cast<uint32_t>(copy[1]) << 8 |
                                    static_cast<uint32_t>(copy[2]) << 16 | static_cast<uint32_t>(copy[3]) << 24;
            if (FUNC_Crc32(0, copy + 4, size - 4) == stored) {
                return true;
            }
        }
    }
    return false;
}

// Erases the copy's partition, writes the copy and reads it back: only a copy known to be
// on the flash lets the other one be erased.
int RewriteCopy(int fd, FLASH_ERASE_INFO_S* erase, const uint8_t* copy, uint32_t size, bool isPrimary) {
    int result = SYS_Ioctl(fd, MEMERASE, erase);
    if (result != 0) {
        LOG_BOTH(isPrimary ? "Env Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n"
                           : "BakEnv Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n",
                 erase->start, erase->length, result);
        return result;
    }
    off_t at = SYS_Lseek(fd, 0, SEEK_SET);
    if (at != 0) {
        LOG_BOTH("Failed to opt file postion\n");
        return static_cast<int>(at);
    }
    result = WriteCopy(fd, copy, size);
    if (result != 0) {
        LOG_BOTH("Failed to wirte bakenv");
        return result;
    }
    std::unique_ptr<uint8_t[]> back(new (std::nothrow) uint8_t[size]);
    if (!back || SYS_Lseek(fd, 0, SEEK_SET) != 0 || !ReadCopy(fd, back.get(), size) ||
        std::memcmp(back.get(), copy, size) != 0) {
        LOG_BOTH("Failed to wirte bakenv");
        return -1;
    }
    return 0;
}

void Seal(uint8_t* copy, uint32_t size) {
    const uint32_t crc = FUNC_Crc32(0, copy + 4, size - 4);
    for (int i = 0; i < 4; ++i) {
        copy[i] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

}  // namespace

uint32_t UPDATE_EnvSizeFor(const char* pszImagePubVer) {
    const int a = ENV_CompareField(pszImagePubVer, 3, "22");
    const int b = ENV_CompareField(pszImagePubVer, 6, "15");
    return (a > 0 || (a == 0 && b >= 0)) ? ENV_SIZE_SMALL : ENV_SIZE_LARGE;
}

int UPDATE_UpdateEnvCrc() {
    const uint32_t size = UPDATE_EnvSizeFor(VER_ImagePubVersion());

    std::unique_ptr<uint8_t[]> primary(new (std::nothrow) uint8_t[ENV_SIZE_LARGE]);
    if (!primary) {
        LOG_BOTH("malloc environment failed.\n");
        return -1;
    }
    std::unique_ptr<uint8_t[]> backup(new (std::nothrow) uint8_t[ENV_SIZE_LARGE]);
    if (!backup) {
        LOG_BOTH("malloc environment_bak failed.\n");
        return -1;
    }
    std::unique_ptr<FLASH_ERASE_INFO_S> erase(new (std::nothrow) FLASH_ERASE_INFO_S);
    if (!erase) {
        LOG_BOTH("malloc FLASH_ERASE_INFO_S failed.\n");
        return -1;
    }
    // Up to the large size is read, so that a copy sealed for either size can be judged.
    const uint32_t readSize = ENV_SIZE_LARGE;
    std::memset(primary.get(), 0, readSize);
    std::memset(backup.get(), 0, readSize);
    std::memset(erase.get(), 0, sizeof *erase);

    UniqueFd primaryFd(SYS_Open(SYS_Path("/dev/mtd2"), O_RDWR | O_SYNC));
    if (!primaryFd) {
        LOG_BOTH("Failed to open /dev/mtd2\n");
        return -1;
    }
    UniqueFd backupFd(SYS_Open(SYS_Path("/dev/mtd7"), O_RDWR | O_SYNC));
    if (!backupFd) {
        LOG_BOTH("Failed to open /dev/mtd7\n");
        return -1;
    }

    // Both copies are in memory before anything is erased.
    (void)SYS_Lseek(primaryFd.get(), 0, SEEK_SET);
    if (!ReadCopy(primaryFd.get(), primary.get(), readSize)) {
        LOG_BOTH("Env Failed to read flash\n");
        return -1;
    }
    (void)SYS_Lseek(backupFd.get(), 0, SEEK_SET);
    if (!ReadCopy(backupFd.get(), backup.get(), readSize)) {
        LOG_BOTH("BakEnv Failed to read flash\n");
        return -1;
    }
    for (int fd : {primaryFd.get(), backupFd.get()}) {
        off_t at = SYS_Lseek(fd, 0, SEEK_SET);
        if (at != 0) {
            LOG_BOTH("Failed to opt file postion\n");
            return static_cast<int>(at);
        }
    }

    // A copy that a cut-short reseal left without a valid CRC takes its data from the other
    // copy when that one is sound: a fresh CRC over damaged data would be believed.
    const bool primarySound = SealedForSomeSize(primary.get(), readSize);
    const bool backupSound = SealedForSomeSize(backup.get(), readSize);
    if (!primarySound && backupSound) {
        LOG_BOTH("Env has no valid CRC, taken from the backup environment\n");
        std::memcpy(primary.get() + 4, backup.get() + 4, size - 4);
    } else if (primarySound && !backupSound) {
        LOG_BOTH("BakEnv has no valid CRC, taken from the environment\n");
        std::memcpy(backup.get() + 4, primary.get() + 4, size - 4);
    }
    Seal(primary.get(), size);
    Seal(backup.get(), size);

    // One copy is erased, rewritten and read back before the other is erased, so that a
    // power loss at any point leaves one valid copy for the boot loader.
    erase->start = 0;
    erase->length = size;
    int result = RewriteCopy(primaryFd.get(), erase.get(), primary.get(), size, true);
    if (result != 0) {
        return result;
    }
    result = RewriteCopy(backupFd.get(), erase.get(), backup.get(), size, false);
    if (result != 0) {
        return result;
    }
    return 0;
}
