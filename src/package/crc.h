// The package checksum (the standard CRC-32 of the boot environment is common/crc32.h).
//
// Package checksum: polynomial 0x04C11DB7, most significant bit first, no reflection,
// initial value 0xFFFFFFFF, no final inversion (check value of "123456789": 0x0376E6E7).
// It runs once per pass over packages of up to 100 MB, so it is the hot loop of an update:
// sixteen table lookups per 16 bytes in portable code, carry-less multiplication where
// the processor has it (x86 PCLMULQDQ or VPCLMULQDQ, ARMv8 PMULL), chosen once at run time.
// Every path gives the byte-at-a-time value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint32_t PKG_CRC_INIT = 0xFFFFFFFFu;

// One update step of the package checksum over length bytes.
uint32_t FUNC_CountCrc(const void* buffer, size_t length, uint32_t running);

// The byte-at-a-time table form (reference for tests and benchmarks).
uint32_t PKG_CountCrcBytewise(const void* buffer, size_t length, uint32_t running);
// The portable sixteen-table form, whatever the processor offers.
uint32_t PKG_CountCrcTables(const void* buffer, size_t length, uint32_t running);

// The ways this build can count the package checksum, best first, and whether this
// processor offers each; FUNC_CountCrc uses the first one offered. Each counts any length.
struct PKG_CRC_PATH_S {
    const char* name;
    bool available;
    uint32_t (*count)(const void* buffer, size_t length, uint32_t running);
};
std::span<const PKG_CRC_PATH_S> PKG_CrcPaths();
// The name of the path FUNC_CountCrc uses.
const char* PKG_CrcPathName();
