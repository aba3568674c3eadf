// Shared by the package checksum's paths (crc.cpp and the processor-specific folding files):
// the tables (defined in crc_tables.cpp), the byte and sixteen-byte steps, and the folding
// distances.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace pkgcrc {

inline constexpr uint32_t kPoly = 0x04C11DB7u;

using Tables = std::array<std::array<uint32_t, 256>, 16>;

// Table k holds the checksum of byte i followed by k zero bytes, so sixteen lookups
// advance the checksum by sixteen bytes at once.
constexpr Tables MakeTables() {
    Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 0x80000000u) != 0 ? (c << 1) ^ kPoly : c << 1;
        }
        tables[0][i] = c;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t previous = tables[k - 1][i];
            tables[k][i] = (previous << 8) ^ tables[0][previous >> 24];
        }
    }
    return tables;
}

extern const Tables kTables;

inline uint32_t Bytewise(const uint8_t* p, size_t n, uint32_t c) {
    for (; n != 0; --n, ++p) {
        c = (c << 8) ^ kTables[0][(c >> 24) ^ *p];
    }
    return c;
}

inline uint32_t Sixteen(const uint8_t* p, uint32_t c) {
    const auto& t = kTables;
    return t[15][p[0] ^ (c >> 24)] ^ t[14][p[1] ^ ((c >> 16) & 0xFF)] ^ t[13][p[2] ^ ((c >> 8) & 0xFF)] ^
           t[12][p[3] ^ (c & 0xFF)] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^
           t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
}

inline uint32_t TablesStep(const uint8_t* p, size_t n, uint32_t c) {
    for (; n >= 16; n -= 16, p += 16) {
        c = Sixteen(p, c);
    }
    return Bytewise(p, n, c);
}

// x^n mod P: the folding distances of the multiplication paths.
constexpr uint32_t XPowMod(unsigned n) {
    uint32_t r = 1;
    for (; n != 0; --n) {
        r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPoly : r << 1;
    }
    return r;
}

// Folding a 128-bit block (read most significant byte first, a polynomial of degree < 128)
// over a distance of d bytes multiplies its high 64 bits by x^(8d+64) and its low 64 bits by
// x^(8d), both mod P, in two 64 x 32 carry-less products, and adds the block d bytes on.
struct FoldBy {
    uint64_t high;
    uint64_t low;
};
constexpr FoldBy FoldDistance(unsigned bytes) { return {XPowMod(8 * bytes + 64), XPowMod(8 * bytes)}; }

// The last block B becomes the checksum through the tables: B * x^32 mod P is the table
// checksum of B's 16 bytes from 0; the bytes after it follow one by one.
inline uint32_t FinishBlock(uint8_t reversed[16], const uint8_t* rest, size_t n) {
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t swap = reversed[i];
        reversed[i] = reversed[15 - i];
        reversed[15 - i] = swap;
    }
    return Bytewise(rest, n, Sixteen(reversed, 0));
}

// The paths for one kind of processor: each counts any length (short ones by the tables).
uint32_t CountClmul(const void* buffer, size_t length, uint32_t running);    // x86 PCLMULQDQ, 128 bit
uint32_t CountVpclmul(const void* buffer, size_t length, uint32_t running);  // x86 VPCLMULQDQ, 256 bit
uint32_t CountPmull(const void* buffer, size_t length, uint32_t running);    // ARMv8 PMULL (32-bit ARM)
bool HaveClmul();
bool HaveVpclmul();
bool HavePmull();

}  // namespace pkgcrc
