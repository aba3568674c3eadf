// Bringing the package onto the device: tftp and ftp through the system's busybox
// applets, the cloud download, or a package read where it lies (local, web).
#pragma once
#include <cstddef>
#include <cstdint>

#include "transfer/applet_fetch.h"

// Fills command (XFER_CMD_LEN bytes, transfer/applet_fetch.h) for tftp and ftp and returns 0, or refuses a command
// that does not fit (-1, "Invalid argument: cmd len %d", command left empty); runs the
// cloud download and returns its result; does nothing for the local and web kinds.
[[nodiscard]] int UPDATE_BuildLoadCmd(uint16_t transType, const char* server, const char* user, const char* password,
                        const char* remote, const char* url, char* command);
// 0 when the package is in place; -1 after three failed tftp or ftp attempts, or the
// cloud download's result.
[[nodiscard]] int UPDATE_LoadRemoteFile(uint16_t transType, const char* server, const char* user, const char* password,
                          const char* remote, const char* url);
// Fetches the package and reads its head and compatibility list into zero-filled buffers
// of at least PKG_HEAD_LEN + 1 and PKG_COMPAT_LEN + 1 bytes (package/package_format.h).
[[nodiscard]] int UPDATE_LoadVersionHead(uint16_t transType, const char* server, const char* user, const char* password,
                           const char* remote, const char* url, char* head, char* compat);
