// Copying one sub-image out of a package into a file of its own.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "package/package_format.h"

// Copies length bytes from offset of the package into the destination, a file made anew
// for this copy alone (SYS_CreateScratch: whatever stood at the name is removed, a FIFO or
// a device there refuses the copy), with mode (0600: root's alone; 0700 for a program).
// 0 on success, also when the package ends early; -1 on any failure.
[[nodiscard]] int UPDATE_UnpackFile(const char* pszBinFile, uint32_t offset, uint32_t length, const char* pszUnpackFileName,
                                    mode_t mode = 0600);

// Unpacks the update-tool entry to the device's /tmp/busybox (mode 0700).
[[nodiscard]] int UPDATE_UnpackUpdate(const FILE_STRUCT_S& entry, const char* pszBinFile);
