// The standard CRC-32 of IEEE 802.3 (zlib's crc32; check value of "123456789": 0xCBF43926),
// which seals the boot environment. The package checksum is another CRC (package/crc.h).
#pragma once
#include <cstddef>
#include <cstdint>

// Standard CRC-32 continuing from start (0 for a fresh CRC).
uint32_t FUNC_Crc32(uint32_t start, const void* buffer, size_t length);
