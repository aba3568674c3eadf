// The SHA-256 of each image a package carries: what two packages' images are compared by
// (info, diff).
#pragma once
#include <string>

#include "package/package_file.h"

// The digest of the entry's bytes as 64 lower-case hex digits, read a chunk at a time; false
// with *error set when the bytes cannot be read.
bool FWPACK_EntryDigest(PKG_PackageFile& package, const FILE_STRUCT_S& entry, std::string* hex, std::string* error);
