/*
 * Selects one way of counting the package checksum and sends the calls of FUNC_CountCrc to it.
 * Paths lists the candidates with the processor's answer for each, and Chosen keeps the first
 * available one for the rest of the process. The bytewise and table forms can also be called
 * directly, past that choice.
 */
#include "package/crc.h"

#include "package/crc_fold.h"

namespace {

using pkgcrc::Bytewise;
using pkgcrc::TablesStep;

// Gives TablesStep the signature that the table's count pointer needs.
uint32_t CountTables(const void* buffer, size_t length, uint32_t running) {
    return TablesStep(static_cast<const uint8_t*>(buffer), length, running);
}

// Best first; the last is always there. Asked for on first use, whatever the order in
// which the program's static objects start.
std::span<const PKG_CRC_PATH_S> Paths() {
    static const PKG_CRC_PATH_S paths[] = {
#if defined(__x86_64__) || defined(__i386__)
        {"vpclmulqdq-256", pkgcrc::HaveVpclmul(), pkgcrc::CountVpclmul},
        {"pclmulqdq-128", pkgcrc::HaveClmul(), pkgcrc::CountClmul},
#endif
#if defined(__arm__)
        {"pmull", pkgcrc::HavePmull(), pkgcrc::CountPmull},
#endif
        {"sixteen-tables", true, CountTables},
    };
    return paths;
}

const PKG_CRC_PATH_S& Chosen() {
    // Chosen once, on first use; the reference stays valid because the table is static. With
    // PCLMULQDQ but no VPCLMULQDQ, the first entry is passed over and "pclmulqdq-128" is taken.
    static const PKG_CRC_PATH_S& chosen = []() -> const PKG_CRC_PATH_S& {
        for (const PKG_CRC_PATH_S& path : Paths()) {
            if (path.available) {
                return path;
            }
        }
        return Paths().back();
    }();
    return chosen;
}

}  // namespace

std::span<const PKG_CRC_PATH_S> PKG_CrcPaths() { return Paths(); }

const char* PKG_CrcPathName() { return Chosen().name; }

uint32_t PKG_CountCrcBytewise(const void* buffer, size_t length, uint32_t running) {
    return Bytewise(static_cast<const uint8_t*>(buffer), length, running);
}

uint32_t PKG_CountCrcTables(const void* buffer, size_t length, uint32_t running) {
    return CountTables(buffer, length, running);
}

uint32_t FUNC_CountCrc(const void* buffer, size_t length, uint32_t running) {
    return Chosen().count(buffer, length, running);
}
