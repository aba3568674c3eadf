/*
 * Orders a two-byte version field by raw byte value, with null or short text reading as NULs,
 * which sort below digits.
 */
#include "bootenv/env_text.h"

#include <cstring>

int ENV_CompareField(const char* text, size_t pos, const char* field) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    for (size_t i = 0; i < 2; ++i) {
        const unsigned char mine = pos + i < length ? static_cast<unsigned char>(text[pos + i]) : 0;
        const unsigned char theirs = static_cast<unsigned char>(field[i]);
        if (mine != theirs) {
            return mine < theirs ? -1 : 1;
        }
        // Both are NUL here, so field[1] is never read.
        if (mine == 0) {
            return 0;
        }
    }
    return 0;
}
