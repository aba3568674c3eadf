#include "package/crc.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <climits>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PKG_CRC_HAVE_CLMUL 1
#endif

namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;

using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

// Table k holds the checksum of byte i followed by k zero bytes, so sixteen lookups
// advance the checksum by sixteen bytes at once.
constexpr CrcTables MakeTables() {
    CrcTables tables{};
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

constexpr CrcTables kTables = MakeTables();
static_assert(kTables[0][1] == kPoly);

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

uint32_t Tables(const uint8_t* p, size_t n, uint32_t c) {
    for (; n >= 16; n -= 16, p += 16) {
        c = Sixteen(p, c);
    }
    return Bytewise(p, n, c);
}

#ifdef PKG_CRC_HAVE_CLMUL

// x^n mod P, the folding distances of the multiplication path.
constexpr uint32_t XPowMod(unsigned n) {
    uint32_t r = 1;
    for (; n != 0; --n) {
        r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPoly : r << 1;
    }
    return r;
}

// Folding distances: 128 bytes (eight blocks side by side), 64 bytes (four) and 16 bytes,
// for the high and the low 64 bits of a block.
constexpr uint32_t kFold128High = XPowMod(1024 + 64);
constexpr uint32_t kFold128Low = XPowMod(1024);
constexpr uint32_t kFold64High = XPowMod(512 + 64);
constexpr uint32_t kFold64Low = XPowMod(512);
constexpr uint32_t kFold16High = XPowMod(128 + 64);
constexpr uint32_t kFold16Low = XPowMod(128);

// A 128-bit block read most significant byte first is a polynomial of degree < 128.
// Folding multiplies the running block by x^d mod P (d the distance to the next block)
// in two 64 x 32 carry-less products and adds the next block. Eight blocks run side by
// side so that the multiplier, not the chain of one block, sets the pace: two products per
// 16 bytes is then the whole cost. The final block B is turned into a checksum by the
// tables: B * x^32 mod P is the table checksum of B's 16 bytes from 0.
#define PKG_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

PKG_CLMUL_TARGET inline __m128i LoadReversed(const uint8_t* at) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

constexpr size_t kPrefetchAhead = 1024;

// The address is only a hint, so it is formed as a number, not as a pointer past the end.
inline void Prefetch(const uint8_t* from, size_t ahead) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(from) + ahead), _MM_HINT_T0);
}

PKG_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Needs n >= 64.
PKG_CLMUL_TARGET uint32_t Clmul(const uint8_t* p, size_t n, uint32_t c) {
    const __m128i by64 = _mm_set_epi64x(kFold64High, kFold64Low);
    const __m128i by16 = _mm_set_epi64x(kFold16High, kFold16Low);
    __m128i x0 = _mm_xor_si128(LoadReversed(p), _mm_set_epi32(static_cast<int>(c), 0, 0, 0));
    __m128i x1 = LoadReversed(p + 16);
    __m128i x2 = LoadReversed(p + 32);
    __m128i x3 = LoadReversed(p + 48);
    if (n >= 256) {
        const __m128i by128 = _mm_set_epi64x(kFold128High, kFold128Low);
        __m128i x4 = LoadReversed(p + 64);
        __m128i x5 = LoadReversed(p + 80);
        __m128i x6 = LoadReversed(p + 96);
        __m128i x7 = LoadReversed(p + 112);
        p += 128;
        n -= 128;
        for (; n >= 128; n -= 128, p += 128) {
            // Packages come from memory far larger than the caches: ask for the lines a
            // few iterations ahead (a hint, never a fault past the end).
            Prefetch(p, kPrefetchAhead);
            Prefetch(p, kPrefetchAhead + 64);
            x0 = Fold(x0, by128, LoadReversed(p));
            x1 = Fold(x1, by128, LoadReversed(p + 16));
            x2 = Fold(x2, by128, LoadReversed(p + 32));
            x3 = Fold(x3, by128, LoadReversed(p + 48));
            x4 = Fold(x4, by128, LoadReversed(p + 64));
            x5 = Fold(x5, by128, LoadReversed(p + 80));
            x6 = Fold(x6, by128, LoadReversed(p + 96));
            x7 = Fold(x7, by128, LoadReversed(p + 112));
        }
        x0 = Fold(x0, by64, x4);
        x1 = Fold(x1, by64, x5);
        x2 = Fold(x2, by64, x6);
        x3 = Fold(x3, by64, x7);
    } else {
        p += 64;
        n -= 64;
    }
    for (; n >= 64; n -= 64, p += 64) {
        x0 = Fold(x0, by64, LoadReversed(p));
        x1 = Fold(x1, by64, LoadReversed(p + 16));
        x2 = Fold(x2, by64, LoadReversed(p + 32));
        x3 = Fold(x3, by64, LoadReversed(p + 48));
    }
    __m128i x = Fold(Fold(Fold(x0, by16, x1), by16, x2), by16, x3);
    for (; n >= 16; n -= 16, p += 16) {
        x = Fold(x, by16, LoadReversed(p));
    }
    alignas(16) uint8_t block[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(block), x);
    std::reverse(std::begin(block), std::end(block));
    return Bytewise(p, n, Sixteen(block, 0));
}

bool DetectClmul() {
    __builtin_cpu_init();  // may run before the feature data is set up
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

const bool g_useClmul = DetectClmul();

#endif

}  // namespace

uint32_t PKG_CountCrcBytewise(const void* buffer, size_t length, uint32_t running) {
    return Bytewise(static_cast<const uint8_t*>(buffer), length, running);
}

uint32_t PKG_CountCrcTables(const void* buffer, size_t length, uint32_t running) {
    return Tables(static_cast<const uint8_t*>(buffer), length, running);
}

bool PKG_CrcUsesClmul() {
#ifdef PKG_CRC_HAVE_CLMUL
    return g_useClmul;
#else
    return false;
#endif
}

uint32_t FUNC_CountCrc(const void* buffer, size_t length, uint32_t running) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
#ifdef PKG_CRC_HAVE_CLMUL
    if (g_useClmul && length >= 128) {
        return Clmul(p, length, running);
    }
#endif
    return Tables(p, length, running);
}

uint32_t FUNC_Crc32(uint32_t start, const void* buffer, size_t length) {
    return static_cast<uint32_t>(crc32_z(start, static_cast<const Bytef*>(buffer), length));
}
