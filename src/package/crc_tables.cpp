// The sixteen tables every path of the package checksum steps with: a leaf of its own, so
// the processor-specific paths and the choice between them (crc.cpp) both stand on it.
#include "package/crc_fold.h"

namespace pkgcrc {
constinit const Tables kTables = MakeTables();
static_assert(MakeTables()[0][1] == kPoly);
}  // namespace pkgcrc
