// Reading back an image from the partition the package writer put it in, byte for byte as
// the writer placed it: on NAND from the partition's start, block after good block (the
// writer skips bad blocks the same way), on NOR from its flash offset on the whole chip
// "/dev/mtd0". Reads only; nothing is erased or written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/profile.h"

// The length bytes of the slot's image into *bytes. false with *why (one line: the device,
// and what could not be read, or that the partition ends first) otherwise.
bool FLASH_ReadBackImage(PROFILE_SLOT_E slot, uint32_t flashType, uint32_t flashOffset, uint64_t length,
                         std::vector<uint8_t>* bytes, std::string* why);
