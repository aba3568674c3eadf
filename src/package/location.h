// Where a package lies: RAM file system or not, and the directory it lies in.
#pragma once
#include <cstddef>

// 1 when the file lies on tmpfs or ramfs, 0 otherwise (also when it cannot be examined).
int FUNC_IsRamFs(const char* pszPath);
// 0 when the package is the device's /tmp/Program.bin or lies on a RAM file system;
// 1 when it must be copied to /tmp/Program.bin first.
int UPDATE_NeedRelocate(const char* pszBinFile);
// The text in front of the first "Program.bin" ("." when there is none): 0, or -1.
[[nodiscard]] int UPDATE_GetBinDir(const char* pszBinFile, char* pszDir, size_t size);
