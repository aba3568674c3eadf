// What a recorder would make of a package before it erases anything, judged on the host
// with the device's own rules (the update's own code: the kinds a request writes, the room
// of each partition, the board list, the archive check of the OEM custom package), as
// findings beside the package lint's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/package_file.h"
#include "package/package_lint.h"

struct FWPACK_DEVICE_S {
    const DEVICE_PROFILE_S* profile = nullptr;  // the profile whose positions count
    uint32_t key = 0;
    // A device named (--profile, --board): the package is judged as that device judges it,
    // and what it refuses is an error. Otherwise a partition no profile could hold the image
    // in is a warning.
    bool named = false;
    std::vector<std::string> boards;  // --board: board types the package must name
};

// The findings, in this order: no image that any request of a kind of the profile writes,
// images that do not fit their partitions, boards the package does not name, an OEM archive
// the device refuses.
// Reads the package (its table, its custom package); prints nothing.
std::vector<PKG_FINDING_S> FWPACK_DeviceFindings(PKG_PackageFile& package, const FWPACK_DEVICE_S& device);
