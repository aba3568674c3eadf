// The two process-wide version texts of a run: the installed inner version
// (g_szLocalInnerVer) and the package's public version (g_szImagePubVer), kept by the
// version check for the boot environment's decision and reseal later in the same run.
#pragma once
#include <cstddef>

inline constexpr size_t COM_VERSION_TEXT_MAX = 128;  // characters kept of each

const char* COM_LocalInnerVersion();
const char* COM_ImagePubVersion();
// Sets both texts (each cut to COM_VERSION_TEXT_MAX characters; nullptr keeps an empty one).
void COM_SetVersions(const char* pszLocalInner, const char* pszImagePub);
