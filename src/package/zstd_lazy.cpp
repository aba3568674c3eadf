// zstd's entry points as this program calls them (the rebuild of a delta package, and the
// package tool's making of one), over libzstd loaded on first use (see platform/sys_library.h):
// an update of a full package never maps it. Without the library every call fails the way zstd
// reports a failure: no context, or an error code that ZSTD_isError recognises.
//
// Compiled with hidden visibility: the definitions serve this program's own calls only and
// never stand in for zstd's names towards another library (libcurl may bring its own zstd).
#include <zstd.h>
#include <zstd_errors.h>

#include "platform/sys_library.h"

namespace {

template <typename Function>
Function Entry(const char* name) {
    return reinterpret_cast<Function>(SYS_LibrarySymbol(UPDATE_ZSTD_SONAME, name));
}

constexpr size_t kFailed = static_cast<size_t>(-ZSTD_error_GENERIC);

}  // namespace

// One definition per entry point: the real function when the library has it, else `failed`.
#define PKG_ZSTD(result, name, failed, parameters, arguments)                 \
    result name parameters {                                                    \
        static const auto real = Entry<result(*) parameters>(#name);             \
        return real != nullptr ? real arguments : failed;                        \
    }

extern "C" {

unsigned ZSTD_isError(size_t code) {
    static const auto real = Entry<unsigned (*)(size_t)>("ZSTD_isError");
    return real != nullptr ? real(code) : code > static_cast<size_t>(-ZSTD_error_maxCode);
}

PKG_ZSTD(const char*, ZSTD_getErrorName, "zstd is not available", (size_t code), (code))
PKG_ZSTD(unsigned long long, ZSTD_getFrameContentSize, ZSTD_CONTENTSIZE_ERROR, (const void* src, size_t size),
         (src, size))
PKG_ZSTD(ZSTD_DCtx*, ZSTD_createDCtx, nullptr, (void), ())
PKG_ZSTD(size_t, ZSTD_freeDCtx, 0, (ZSTD_DCtx * dctx), (dctx))
PKG_ZSTD(size_t, ZSTD_DCtx_reset, kFailed, (ZSTD_DCtx * dctx, ZSTD_ResetDirective reset), (dctx, reset))
PKG_ZSTD(size_t, ZSTD_DCtx_setParameter, kFailed, (ZSTD_DCtx * dctx, ZSTD_dParameter parameter, int value),
         (dctx, parameter, value))
PKG_ZSTD(size_t, ZSTD_DCtx_refPrefix, kFailed, (ZSTD_DCtx * dctx, const void* prefix, size_t size),
         (dctx, prefix, size))
PKG_ZSTD(size_t, ZSTD_decompressStream, kFailed, (ZSTD_DStream * dctx, ZSTD_outBuffer* out, ZSTD_inBuffer* in),
         (dctx, out, in))
PKG_ZSTD(size_t, ZSTD_compressBound, 0, (size_t size), (size))
PKG_ZSTD(ZSTD_CCtx*, ZSTD_createCCtx, nullptr, (void), ())
PKG_ZSTD(size_t, ZSTD_freeCCtx, 0, (ZSTD_CCtx * cctx), (cctx))
PKG_ZSTD(size_t, ZSTD_CCtx_reset, kFailed, (ZSTD_CCtx * cctx, ZSTD_ResetDirective reset), (cctx, reset))
PKG_ZSTD(size_t, ZSTD_CCtx_setParameter, kFailed, (ZSTD_CCtx * cctx, ZSTD_cParameter parameter, int value),
         (cctx, parameter, value))
PKG_ZSTD(size_t, ZSTD_CCtx_setPledgedSrcSize, kFailed, (ZSTD_CCtx * cctx, unsigned long long size), (cctx, size))
PKG_ZSTD(size_t, ZSTD_CCtx_refPrefix, kFailed, (ZSTD_CCtx * cctx, const void* prefix, size_t size),
         (cctx, prefix, size))
PKG_ZSTD(size_t, ZSTD_compressStream2, kFailed,
         (ZSTD_CCtx * cctx, ZSTD_outBuffer* out, ZSTD_inBuffer* in, ZSTD_EndDirective end), (cctx, out, in, end))

}  // extern "C"
