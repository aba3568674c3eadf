// Copying one sub-image out of a package into a file of its own.
#pragma once
#include <cstdint>

#include "package/package_format.h"

// Copies length bytes from offset of the package into the destination (created or
// truncated, mode 0777 before the umask; a link at its name is replaced, never followed).
// 0 on success, also when the package ends early; -1 on any failure.
[[nodiscard]] int UPDATE_UnpackFile(const char* pszBinFile, uint32_t offset, uint32_t length, const char* pszUnpackFileName);

// Unpacks the update-tool entry to the device's /tmp/busybox.
[[nodiscard]] int UPDATE_UnpackUpdate(const FILE_STRUCT_S& entry, const char* pszBinFile);
