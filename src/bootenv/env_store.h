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

// Reads both copies ("/dev/mtd2", "/dev/mtd7"), then erases, writes and reads back the
// primary before the backup is erased and written, each with the CRC over its own data for
// the package's size (a copy without a valid CRC for either size takes the data of the
// other, sound copy), so that one copy stays valid at every moment. 0 when both were rewritten; -1 when
// memory, a device or a read failed; otherwise the failing seek's, erase's or write's
// result.
[[nodiscard]] int UPDATE_UpdateEnvCrc();
