// The copy of a package into a file of this program's own that is also its check: one read
// of the source writes the copy and counts, as the bytes pass, the package checksum and
// (on a device that checks signatures) the digest a signature covers. The copy is the file
// every later step reads, so the bytes counted are the bytes used, and no later check of
// the copy reads it again (checked_file.h).
#pragma once
#include <string>

#include "package/checked_file.h"

// Copies the package open at source, from its start to its end, into destination (a fresh
// file open for writing). With digest, the digest covers every byte but the last 120 (the
// place of a signature block; an unsigned package's digest is never used). 0 with the
// figures in *counted; otherwise PKG_COPY_READ_FAILED (the source cannot be read whole, or
// changed size meanwhile) or PKG_COPY_WRITE_FAILED, with *why.
inline constexpr int PKG_COPY_READ_FAILED = -1;
inline constexpr int PKG_COPY_WRITE_FAILED = 1;
[[nodiscard]] int PKG_CopyCounting(int source, int destination, bool digest, PKG_COUNTED_S* counted,
                                   std::string* why);
