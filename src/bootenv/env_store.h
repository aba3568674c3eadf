// The boot loader environment and its backup: re-sealed with a fresh CRC-32 for the
// environment size that the package's boot loader expects.
#pragma once
#include <cstdint>

inline constexpr uint32_t ENV_SIZE_SMALL = 0x20000;  // boot loaders of public version 22.15 on
inline constexpr uint32_t ENV_SIZE_LARGE = 0x80000;

// The kernel's MTD erase request (MEMERASE).
struct FLASH_ERASE_INFO_S {
    uint32_t start;
    uint32_t length;
};

// The environment size for a package public version ("V5.22.15" -> 128 KiB).
uint32_t ENV_SizeFor(const char* pszImagePubVer);

// The reseal in two halves around the write of the new boot loader, so that the boot loader
// in flash finds a valid copy at every moment: ENV_BeginReseal reads both copies
// ("/dev/mtd2", "/dev/mtd7") and rewrites one of them for the package's size (a copy
// without a valid CRC for either size first, taking the data of the other, sound copy;
// else the backup), leaving the other as the boot loader in flash reads it;
// ENV_FinishReseal rewrites that other copy once the new boot loader is in flash. Each
// copy is erased, written and read back, with the CRC over its own data. When neither copy
// is sound, nothing is sealed or erased (a CRC over damaged bytes would be believed) and
// the result is -1. 0 when the copy was rewritten; -1 when memory, a device or a read
// failed; otherwise the failing seek's, erase's or write's result.
[[nodiscard]] int ENV_BeginReseal();
// Whether a begun reseal waits for its second half, and the device of the copy it left.
bool ENV_ResealPending();
const char* ENV_PendingCopy();
// The second half (0 at once when none is pending): the result as for ENV_BeginReseal.
[[nodiscard]] int ENV_FinishReseal();
// Both halves at once: 0 when both copies were rewritten.
[[nodiscard]] int UPDATE_UpdateEnvCrc();
