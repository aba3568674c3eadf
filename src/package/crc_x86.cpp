// The package checksum on x86: folding with carry-less multiplication, 128 bits at a time
// (PCLMULQDQ) or 256 bits at a time (VPCLMULQDQ). Chosen at run time by crc.cpp.
#include "package/crc_fold.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace pkgcrc {
namespace {

#define PKG_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))
#define PKG_VPCLMUL_TARGET __attribute__((target("vpclmulqdq,pclmul,avx2")))

constexpr FoldBy kBy256 = FoldDistance(256);
constexpr FoldBy kBy128 = FoldDistance(128);
constexpr FoldBy kBy64 = FoldDistance(64);
constexpr FoldBy kBy16 = FoldDistance(16);

PKG_CLMUL_TARGET inline __m128i Constant(FoldBy by) {
    return _mm_set_epi64x(static_cast<long long>(by.high), static_cast<long long>(by.low));
}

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

// Eight blocks side by side (x[i] the block at 16 i of the 128 bytes before p), so that the
// multiplier, not the chain of one block, sets the pace; then four, then one, then the bytes.
PKG_CLMUL_TARGET uint32_t FoldEight(__m128i x[8], const uint8_t* p, size_t n) {
    const __m128i by128 = Constant(kBy128);
    for (; n >= 128; n -= 128, p += 128) {
        // Packages come from memory far larger than the caches: ask for the lines a few
        // iterations ahead (a hint, never a fault past the end).
        Prefetch(p, kPrefetchAhead);
        Prefetch(p, kPrefetchAhead + 64);
        for (int i = 0; i < 8; ++i) {
            x[i] = Fold(x[i], by128, LoadReversed(p + 16 * i));
        }
    }
    const __m128i by64 = Constant(kBy64);
    for (int i = 0; i < 4; ++i) {
        x[i] = Fold(x[i], by64, x[i + 4]);
    }
    const __m128i by16 = Constant(kBy16);
    __m128i one = Fold(Fold(Fold(x[0], by16, x[1]), by16, x[2]), by16, x[3]);
    for (; n >= 16; n -= 16, p += 16) {
        one = Fold(one, by16, LoadReversed(p));
    }
    alignas(16) uint8_t block[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(block), one);
    return FinishBlock(block, p, n);
}

// Needs n >= 128.
PKG_CLMUL_TARGET uint32_t Clmul(const uint8_t* p, size_t n, uint32_t c) {
    __m128i x[8];
    for (int i = 0; i < 8; ++i) {
        x[i] = LoadReversed(p + 16 * i);
    }
    x[0] = _mm_xor_si128(x[0], _mm_set_epi32(static_cast<int>(c), 0, 0, 0));
    return FoldEight(x, p + 128, n - 128);
}

PKG_VPCLMUL_TARGET inline __m256i LoadReversed2(const uint8_t* at) {
    // Each 128-bit lane is one block, reversed on its own.
    const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
                                            6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), reverse);
}

PKG_VPCLMUL_TARGET inline __m256i Fold2(__m256i x, __m256i k, __m256i next) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

// Needs n >= 512: sixteen blocks side by side in eight 256-bit registers (y[j] holds the
// blocks at 32 j and 32 j + 16 of each 256 bytes), then down to the eight of FoldEight.
PKG_VPCLMUL_TARGET uint32_t Vpclmul(const uint8_t* p, size_t n, uint32_t c) {
    const __m256i by256 = _mm256_set_epi64x(static_cast<long long>(kBy256.high), static_cast<long long>(kBy256.low),
                                            static_cast<long long>(kBy256.high), static_cast<long long>(kBy256.low));
    __m256i y[8];
    for (int j = 0; j < 8; ++j) {
        y[j] = LoadReversed2(p + 32 * j);
    }
    y[0] = _mm256_xor_si256(y[0], _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(c), 0, 0, 0));
    p += 256;
    n -= 256;
    for (; n >= 256; n -= 256, p += 256) {
        Prefetch(p, kPrefetchAhead);
        Prefetch(p, kPrefetchAhead + 64);
        Prefetch(p, kPrefetchAhead + 128);
        Prefetch(p, kPrefetchAhead + 192);
        for (int j = 0; j < 8; ++j) {
            y[j] = Fold2(y[j], by256, LoadReversed2(p + 32 * j));
        }
    }
    // Blocks 0..7 fold over 128 bytes onto blocks 8..15.
    __m128i x[8];
    const __m128i by128 = Constant(kBy128);
    for (int i = 0; i < 8; ++i) {
        const __m256i low = y[i / 2];
        const __m256i high = y[4 + i / 2];
        const __m128i block = (i % 2 == 0) ? _mm256_castsi256_si128(low) : _mm256_extracti128_si256(low, 1);
        const __m128i later = (i % 2 == 0) ? _mm256_castsi256_si128(high) : _mm256_extracti128_si256(high, 1);
        x[i] = Fold(block, by128, later);
    }
    return FoldEight(x, p, n);
}

bool Supports(bool wide) {
    __builtin_cpu_init();  // may run before the feature data is set up
    const bool narrow = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    if (!wide) {
        return narrow;
    }
    // avx2 also says that the system saves the 256-bit registers.
    return narrow && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

}  // namespace

bool HaveClmul() { return Supports(false); }
bool HaveVpclmul() { return Supports(true); }

uint32_t CountClmul(const void* buffer, size_t length, uint32_t running) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    return length >= 128 ? Clmul(p, length, running) : TablesStep(p, length, running);
}

uint32_t CountVpclmul(const void* buffer, size_t length, uint32_t running) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    if (length >= 512) {
        return Vpclmul(p, length, running);
    }
    return CountClmul(p, length, running);
}

}  // namespace pkgcrc
#endif
