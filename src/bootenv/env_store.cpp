#include "bootenv/env_store.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <mtd/mtd-user.h>

#include <cstring>
#include <memory>
#include <new>

#include "bootenv/env_text.h"
#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/version_texts.h"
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

// Back to the start of the copy: 0, or the seek's result after saying so.
int Rewind(int fd) {
    const off_t at = SYS_Lseek(fd, 0, SEEK_SET);
    if (at != 0) {
        LOG_BOTH("Failed to opt file postion\n");
    }
    return static_cast<int>(at);
}

// One copy as the boot loader reads it (U-Boot's env_t): the CRC-32 of the data,
// little-endian, then the data to the end of the environment's size.
struct EnvLayout {
    static constexpr uint32_t kCrcOffset = 0;
    static constexpr uint32_t kDataOffset = 4;
};

uint32_t DataCrc(const uint8_t* copy, uint32_t size) {
    return FUNC_Crc32(0, copy + EnvLayout::kDataOffset, size - EnvLayout::kDataOffset);
}

// Whether the copy's stored CRC fits its data for either environment size.
bool SealedForSomeSize(const uint8_t* copy, uint32_t readSize) {
    const uint32_t stored = COM_GetLe32(copy + EnvLayout::kCrcOffset);
    for (uint32_t size : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        if (size <= readSize && DataCrc(copy, size) == stored) {
            return true;
        }
    }
    return false;
}

void Seal(uint8_t* copy, uint32_t size) { COM_PutLe32(copy + EnvLayout::kCrcOffset, DataCrc(copy, size)); }

// The copy's data taken from a sound one, under its own CRC field.
void TakeData(uint8_t* copy, const uint8_t* sound, uint32_t size) {
    std::memcpy(copy + EnvLayout::kDataOffset, sound + EnvLayout::kDataOffset,
                size - EnvLayout::kDataOffset);
}

// Erases the copy's partition, writes the copy and reads it back: only a copy known to be
// on the flash lets the other one be erased.
int RewriteCopy(int fd, FLASH_ERASE_INFO_S* erase, const uint8_t* copy, uint32_t size, const char* eraseFailed) {
    int result = SYS_Ioctl(fd, MEMERASE, erase);
    if (result != 0) {
        LOG_BOTH(eraseFailed, erase->start, erase->length, result);
        return result;
    }
    if (const int at = Rewind(fd); at != 0) {
        return at;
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

// The two copies, the primary first, and what is said about each.
struct CopySpec {
    const char* device;
    const char* noMemory;
    const char* readFailed;
    const char* takenFromOther;
    const char* eraseFailed;  // with the erase's start and length and the result
};

constexpr CopySpec kCopies[] = {
    {"/dev/mtd2", "malloc environment failed.\n", "Env Failed to read flash\n",
     "Env has no valid CRC, taken from the backup environment\n",
     "Env Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n"},
    {"/dev/mtd7", "malloc environment_bak failed.\n", "BakEnv Failed to read flash\n",
     "BakEnv has no valid CRC, taken from the environment\n",
     "BakEnv Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n"},
};

// Up to the large size is read, so that a copy sealed for either size can be judged.
constexpr uint32_t kReadSize = ENV_SIZE_LARGE;

// What the reseal holds; copies[0] is the primary, copies[1] the backup.
struct Reseal {
    explicit Reseal(uint32_t envSize) : size(envSize) {}

    const uint32_t size;  // the package's environment size
    std::unique_ptr<uint8_t[]> copies[2];
    UniqueFd fds[2];
    std::unique_ptr<FLASH_ERASE_INFO_S> erase;
};

// A failure that has nothing to add to its line: the line, and -1.
int Fail(const char* line) {
    LOG_BOTH("%s", line);
    return -1;
}

int Allocate(Reseal& reseal) {
    for (size_t i = 0; i < 2; ++i) {
        reseal.copies[i].reset(new (std::nothrow) uint8_t[kReadSize]());
        if (!reseal.copies[i]) {
            return Fail(kCopies[i].noMemory);
        }
    }
    reseal.erase.reset(new (std::nothrow) FLASH_ERASE_INFO_S{});
    return reseal.erase ? 0 : Fail("malloc FLASH_ERASE_INFO_S failed.\n");
}

int OpenCopies(Reseal& reseal) {
    for (size_t i = 0; i < 2; ++i) {
        // Without blocking, and only a flash node: a FIFO in its place would hold the reseal
        // (and the reboot after it) until a writer came.
        reseal.fds[i].reset(SYS_Open(SYS_Path(kCopies[i].device), O_RDWR | O_SYNC | O_NONBLOCK));
        struct stat status {};
        if (reseal.fds[i] && (SYS_Fstat(reseal.fds[i].get(), &status) != 0 || !S_ISCHR(status.st_mode))) {
            reseal.fds[i].reset();
        }
        if (!reseal.fds[i]) {
            LOG_BOTH("Failed to open %s\n", kCopies[i].device);
            return -1;
        }
    }
    return 0;
}

// Both copies are in memory before anything is erased.
int ReadCopies(Reseal& reseal) {
    for (size_t i = 0; i < 2; ++i) {
        (void)SYS_Lseek(reseal.fds[i].get(), 0, SEEK_SET);
        if (!ReadCopy(reseal.fds[i].get(), reseal.copies[i].get(), kReadSize)) {
            return Fail(kCopies[i].readFailed);
        }
    }
    for (const UniqueFd& fd : reseal.fds) {
        if (const int at = Rewind(fd.get()); at != 0) {
            return at;
        }
    }
    return 0;
}

// A copy that a cut-short reseal left without a valid CRC takes its data from the other
// copy when that one is sound: a fresh CRC over damaged data would be believed. When
// neither is sound nothing is sealed: the boot loader uses its built-in environment, and a
// CRC over these bytes would make it take damaged variables instead. The copy to reseal
// (or both) is then sealed for the package's size. *unsound receives the first copy that
// was not sound, or 2 when both were.
int MendAndSeal(Reseal& reseal, size_t only, size_t* unsound) {
    const bool sound[2] = {SealedForSomeSize(reseal.copies[0].get(), kReadSize),
                           SealedForSomeSize(reseal.copies[1].get(), kReadSize)};
    if (!sound[0] && !sound[1]) {
        return Fail("neither Env nor BakEnv has a valid CRC: nothing resealed, the boot loader uses its built-in "
                    "environment\n");
    }
    *unsound = 2;
    for (size_t i = 0; i < 2; ++i) {
        if (!sound[i]) {
            LOG_BOTH("%s", kCopies[i].takenFromOther);
            TakeData(reseal.copies[i].get(), reseal.copies[1 - i].get(), reseal.size);
            *unsound = i;
            break;
        }
    }
    for (size_t i = 0; i < 2; ++i) {
        if (only == 2 || only == i) {
            Seal(reseal.copies[i].get(), reseal.size);
        }
    }
    return 0;
}

// Erases, rewrites and reads back one copy (0 or 1), or both one after the other (2), so
// that a power loss at any point leaves one valid copy for the boot loader.
int RewriteCopies(Reseal& reseal, size_t only) {
    reseal.erase->start = 0;
    reseal.erase->length = reseal.size;
    for (size_t i = 0; i < 2; ++i) {
        if (only != 2 && only != i) {
            continue;
        }
        const int result = RewriteCopy(reseal.fds[i].get(), reseal.erase.get(), reseal.copies[i].get(), reseal.size,
                                       kCopies[i].eraseFailed);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

int Prepare(Reseal& reseal) {
    for (int (*step)(Reseal&) : {Allocate, OpenCopies, ReadCopies}) {
        if (const int result = step(reseal); result != 0) {
            return result;
        }
    }
    return 0;
}

// The copy the reseal's second half rewrites, once the boot loader that reads the new size
// is in flash; 2 when none is left.
struct PendingReseal {
    size_t copy = 2;
    uint32_t size = 0;
};
PendingReseal g_pending;

}  // namespace

uint32_t ENV_SizeFor(const char* pszImagePubVer) {
    const int a = ENV_CompareField(pszImagePubVer, 3, "22");
    const int b = ENV_CompareField(pszImagePubVer, 6, "15");
    return (a > 0 || (a == 0 && b >= 0)) ? ENV_SIZE_SMALL : ENV_SIZE_LARGE;
}

int ENV_BeginReseal() {
    g_pending = PendingReseal{};
    Reseal reseal(ENV_SizeFor(COM_ImagePubVersion()));
    if (const int result = Prepare(reseal); result != 0) {
        return result;
    }
    // The copy that is not sound goes first; with both sound, the backup. The other stays
    // as the boot loader now in flash reads it until the new one is written.
    size_t unsound = 2;
    if (const int result = MendAndSeal(reseal, 2, &unsound); result != 0) {
        return result;
    }
    const size_t first = unsound == 2 ? 1 : unsound;
    if (const int result = RewriteCopies(reseal, first); result != 0) {
        return result;
    }
    g_pending = PendingReseal{1 - first, reseal.size};
    return 0;
}

bool ENV_ResealPending() { return g_pending.copy != 2; }

const char* ENV_PendingCopy() { return ENV_ResealPending() ? kCopies[g_pending.copy].device : nullptr; }

int ENV_FinishReseal() {
    if (!ENV_ResealPending()) {
        return 0;
    }
    const PendingReseal pending = g_pending;
    g_pending = PendingReseal{};
    Reseal reseal(pending.size);
    if (const int result = Prepare(reseal); result != 0) {
        return result;
    }
    size_t unsound = 2;
    if (const int result = MendAndSeal(reseal, pending.copy, &unsound); result != 0) {
        return result;
    }
    return RewriteCopies(reseal, pending.copy);
}

int UPDATE_UpdateEnvCrc() {
    const int result = ENV_BeginReseal();
    return result != 0 ? result : ENV_FinishReseal();
}
