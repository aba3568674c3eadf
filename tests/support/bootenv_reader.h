// The boot loader's view of an environment copy, written from the layout alone: a
// little-endian CRC-32 (zlib's) in bytes 0..3 over bytes 4..size-1, then "name=value"
// texts, each ended by a NUL, the list ended by an empty text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct BootEnvCopy {
    bool valid = false;  // the stored CRC matches the data for this size
    uint32_t storedCrc = 0;
    std::vector<std::string> variables;
};

BootEnvCopy BOOTENV_Read(const std::vector<uint8_t>& partition, uint32_t size);
// Stores the CRC of bytes 4..size-1 in bytes 0..3.
void BOOTENV_Seal(std::vector<uint8_t>* copy, uint32_t size);
// A copy of the given size holding the variables, sealed for that size.
std::vector<uint8_t> BOOTENV_Make(uint32_t size, const std::vector<std::string>& variables);
