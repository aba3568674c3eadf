// Byte-wise comparison of a two-character field of a version text.
#pragma once
#include <cstddef>

// Compares the characters of text at pos and pos + 1 with the two characters of field,
// as unsigned bytes, stopping early at a NUL; a position past the end of text reads as
// NUL. <0, 0 or >0.
int ENV_CompareField(const char* text, size_t pos, const char* field);
