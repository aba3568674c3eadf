/*
 * Checks, seals and builds environment copies held in memory. The size argument decides which
 * bytes the CRC covers, so one partition can be valid for one size and not for another.
 * BOOTENV_Make lays out the texts and then seals them, since a later change to the data would
 * break the CRC.
 */
#include "support/bootenv_reader.h"

#include <zlib.h>

BootEnvCopy BOOTENV_Read(const std::vector<uint8_t>& partition, uint32_t size) {
    BootEnvCopy copy;
    if (size < 5 || partition.size() < size) {
        return copy;
    }
    for (int i = 0; i < 4; ++i) {
        copy.storedCrc |= static_cast<uint32_t>(partition[static_cast<size_t>(i)]) << (8 * i);
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, partition.data() + 4, size - 4));
    copy.valid = crc == copy.storedCrc;
    // The texts are listed even when the CRC does not match, so callers must look at valid
    // themselves. A text without a NUL ends at size.
    for (size_t at = 4; at < size && partition[at] != 0;) {
        size_t end = at;
        while (end < size && partition[end] != 0) {
            ++end;
        }
        copy.variables.emplace_back(partition.begin() + static_cast<long>(at), partition.begin() + static_cast<long>(end));
        at = end + 1;
    }
    return copy;
}

void BOOTENV_Seal(std::vector<uint8_t>* copy, uint32_t size) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, copy->data() + 4, size - 4));
    for (int i = 0; i < 4; ++i) {
        (*copy)[static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

std::vector<uint8_t> BOOTENV_Make(uint32_t size, const std::vector<std::string>& variables) {
    std::vector<uint8_t> copy(size, 0);
    size_t at = 4;
    for (const std::string& variable : variables) {
        // The 2 leaves room for this text's NUL and the empty text that ends the list; both come
        // from the zero fill. With size 16, a first text of 10 characters fits (4 + 10 + 2) and
        // one of 11 does not. The first text that does not fit also drops those after it.
        if (at + variable.size() + 2 > size) {
            break;
        }
        std::copy(variable.begin(), variable.end(), copy.begin() + static_cast<long>(at));
        at += variable.size() + 1;
    }
    BOOTENV_Seal(&copy, size);
    return copy;
}
