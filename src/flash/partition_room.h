// Whether an image fits its partition, asked of the MTD device before anything is erased.
#pragma once
#include <cstdint>
#include <string>

#include "common/profile.h"

// 0 when an image of length bytes fits the partition of the current profile's slot:
// on NAND within the partition's good blocks (its size from MEMGETINFO less one erase
// block per bad block); on NOR the chip range [flashOffset, flashOffset + length)
// within the partition's place on the chip (its offset from the kernel, else from the
// profile's partition table, its size from MEMGETINFO). -1 after a message saying why
// not, also when the partition cannot be examined or its node is not a flash device (it
// is opened without blocking: a FIFO there never holds the check). Reads only; changes
// nothing.
int FLASH_CheckImageRoom(PROFILE_SLOT_E slot, uint32_t flashType, uint32_t length, uint32_t flashOffset);
// The same for an image written from the partition's own start (single-image mode): on
// NAND within its good blocks, on NOR within its size.
int FLASH_CheckPartitionRoom(PROFILE_SLOT_E slot, uint32_t flashType, uint32_t length);

// The same rule from a profile and its partition table alone, for a host that has no such
// device (the package tool): on NAND within the partition's size (bad blocks cannot be
// known), on NOR the chip range and its first erase block as above. FLASH_ROOM_UNKNOWN for a
// slot whose row the table leaves empty: the device then asks its kernel, which the host
// cannot.
enum FLASH_ROOM_E { FLASH_ROOM_FITS, FLASH_ROOM_TOO_SMALL, FLASH_ROOM_UNKNOWN };
// *why for FLASH_ROOM_TOO_SMALL: "does not fit partition "kernel" (8388608 bytes)", ...
FLASH_ROOM_E FLASH_JudgeProfileRoom(const DEVICE_PROFILE_S* profile, const PARTITION_INFO_S* table,
                                    PROFILE_SLOT_E slot, uint32_t length, uint32_t flashOffset, std::string* why);
