// The package checksum on a 32-bit ARM system running on an ARMv8 core: folding with the
// 64 x 64 carry-less multiply (PMULL) of the cryptography extension. Chosen at run time by
// crc.cpp when the kernel reports HWCAP2_PMULL; the rest of the program stays ARMv7.
#include "package/crc_fold.h"

#if defined(__arm__)
#include <sys/auxv.h>

#pragma GCC push_options
#pragma GCC target("arch=armv8-a+crypto", "fpu=crypto-neon-fp-armv8")
#include <arm_neon.h>

namespace pkgcrc {
namespace {

// The kernel's AT_HWCAP bits for 32-bit ARM (asm/hwcap.h).
constexpr unsigned long kHwcapNeon = 1UL << 12;
constexpr unsigned long kHwcap2Pmull = 1UL << 1;

constexpr FoldBy kBy64 = FoldDistance(64);
constexpr FoldBy kBy16 = FoldDistance(16);

inline uint64x2_t Constant(FoldBy by) { return vcombine_u64(vcreate_u64(by.low), vcreate_u64(by.high)); }

// Lane 0 the low 64 bits, lane 1 the high: the block's 16 bytes in reverse order.
inline uint64x2_t LoadReversed(const uint8_t* at) {
    const uint64x2_t halves = vreinterpretq_u64_u8(vrev64q_u8(vld1q_u8(at)));
    return vextq_u64(halves, halves, 1);
}

inline uint64x2_t Multiply(uint64_t a, uint64_t b) {
    return vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(a), static_cast<poly64_t>(b)));
}

inline uint64x2_t Fold(uint64x2_t x, uint64x2_t k, uint64x2_t next) {
    const uint64x2_t low = Multiply(vgetq_lane_u64(x, 0), vgetq_lane_u64(k, 0));
    const uint64x2_t high = Multiply(vgetq_lane_u64(x, 1), vgetq_lane_u64(k, 1));
    return veorq_u64(veorq_u64(low, high), next);
}

// Needs n >= 64. Four blocks side by side: the 32-bit register file holds no more.
uint32_t Pmull(const uint8_t* p, size_t n, uint32_t c) {
    const uint64x2_t by64 = Constant(kBy64);
    const uint64x2_t by16 = Constant(kBy16);
    uint64x2_t x0 = LoadReversed(p);
    x0 = vreinterpretq_u64_u32(vsetq_lane_u32(vgetq_lane_u32(vreinterpretq_u32_u64(x0), 3) ^ c,
                                              vreinterpretq_u32_u64(x0), 3));
    uint64x2_t x1 = LoadReversed(p + 16);
    uint64x2_t x2 = LoadReversed(p + 32);
    uint64x2_t x3 = LoadReversed(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + 512));
        x0 = Fold(x0, by64, LoadReversed(p));
        x1 = Fold(x1, by64, LoadReversed(p + 16));
        x2 = Fold(x2, by64, LoadReversed(p + 32));
        x3 = Fold(x3, by64, LoadReversed(p + 48));
    }
    uint64x2_t x = Fold(Fold(Fold(x0, by16, x1), by16, x2), by16, x3);
    for (; n >= 16; n -= 16, p += 16) {
        x = Fold(x, by16, LoadReversed(p));
    }
    alignas(16) uint8_t block[16];
    vst1q_u8(block, vreinterpretq_u8_u64(x));
    return FinishBlock(block, p, n);
}

}  // namespace

bool HavePmull() {
    return (getauxval(AT_HWCAP) & kHwcapNeon) != 0 && (getauxval(AT_HWCAP2) & kHwcap2Pmull) != 0;
}

uint32_t CountPmull(const void* buffer, size_t length, uint32_t running) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    return length >= 128 ? Pmull(p, length, running) : TablesStep(p, length, running);
}

}  // namespace pkgcrc

#pragma GCC pop_options
#endif
