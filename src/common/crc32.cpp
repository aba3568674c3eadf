#include "common/crc32.h"

#include <zlib.h>

uint32_t FUNC_Crc32(uint32_t start, const void* buffer, size_t length) {
    return static_cast<uint32_t>(crc32_z(start, static_cast<const Bytef*>(buffer), length));
}
