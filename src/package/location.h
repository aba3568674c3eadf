// Where a package lies: its names on the server and on the device, RAM file system or not,
// and the directory it lies in.
#pragma once
#include <cstddef>

#include "common/update_para.h"

inline constexpr size_t PKG_NAME_LEN = 512;  // a remote name or a local package path

// The request's remote name and local package path, each PKG_NAME_LEN bytes.
void UPDATE_GetPackageName(const UPDATE_PARA_S* request, char* remote, char* local);

// 1 when the file lies on tmpfs or ramfs, 0 otherwise (also when it cannot be examined).
int FUNC_IsRamFs(const char* pszPath);
// 0 when the package is the device's /tmp/Program.bin or lies on a RAM file system;
// 1 when it must be copied to /tmp/Program.bin first.
int UPDATE_NeedRelocate(const char* pszBinFile);
// Copies the package to /tmp/Program.bin ("update relocate %s -> %s"), a file made anew and
// root's alone, in one read that counts its checksum and, with digest, its signature's
// digest for the checks that follow (package_copy.h); path (size bytes) then names the copy.
// 0; PKG_RELOCATE_UNREADABLE when the package cannot be read whole (missing, not a regular
// file, a read error, changed meanwhile): the checksum test would fail on it; or 1 when the
// copy cannot be made or written (as the copy command exits). Each failure after the line
// that says why (log only). Never waits on a FIFO.
inline constexpr int PKG_RELOCATE_UNREADABLE = -1;
[[nodiscard]] int PKG_RelocatePackage(char* path, size_t size, bool digest);
// The folder that holds the package file (its path up to the last "/", "." when it has
// none), whose name must hold "Program.bin": 0, or -1.
[[nodiscard]] int UPDATE_GetBinDir(const char* pszBinFile, char* pszDir, size_t size);
