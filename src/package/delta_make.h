// Making a delta package from two full packages (the package tool's side): every image of NEW
// that OLD carries for the same partition becomes a patch (zstd's patch-from: a frame made with
// OLD's image as its prefix) when that is at most 9/10 of the image compressed alone; every other
// byte of NEW (the head, the table, the update program, the custom package, a signature, images
// OLD does not carry) is carried whole, compressed. See delta_format.h for the layout.
#pragma once
#include <cstdint>
#include <string>

#include "common/profile.h"
#include "package/delta_format.h"
#include "package/package_file.h"
#include "package/package_writer.h"

struct PKG_DELTA_OPTIONS_S {
    const DEVICE_PROFILE_S* profile = nullptr;  // whose positions say which image is which
    uint32_t uiProfileKey = DEVICE_PROFILE_KEY;
    int iLevel = 19;                            // zstd's compression level, 1 to 19
};

// Writes the delta's body into body (a file, from offset 0) and describes it in *delta.
// Memory: one image of OLD and one of NEW at a time, and their frames. false with *error set
// (a package that cannot be read, is a delta itself, or has more images than a delta holds).
bool PKG_MakeDeltaBody(PKG_PackageFile& oldPackage, PKG_PackageFile& newPackage, const PKG_DELTA_OPTIONS_S& options,
                       int body, PKG_DELTA_S* delta, std::string* error);

// The delta package around a body of bodyLength bytes that body (a file) holds from offset 0:
// NEW's versions in the head, the note "delta from OLD-PUB", the board list PKG_DELTA_BOARD,
// the body at position 16, every other entry empty.
PKG_DESC_S PKG_DeltaPackageDesc(const PKG_DELTA_S& delta, int body, uint64_t bodyLength);

// Whether an open package is a delta: its entry at position 16 is named "delta" and its bytes
// begin with the delta magic.
bool PKG_IsDeltaPackage(PKG_PackageFile& package);
