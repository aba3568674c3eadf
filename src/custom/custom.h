// Device customisation carried over during an update: the OEM custom package and the
// language configuration. Paths given here are host paths (already under the device root).
#pragma once

// Language settings of the device's capability file handed to loadtools (see language.h).
[[nodiscard]] int UPDATE_LoadLanguageCfg();

// Checks and unpacks the custom package into /tmp (it holds a directory "oem"), then hands
// its manufacturing information, configuration information, boot logo and resources to
// the device's programs, in that order, each optional. Returns the unpacking's non-zero
// result (unzip's status, or -1 when the unpacked files are not what the archive states or
// the archive was refused before unpacking: then *refused is set when given), otherwise 0
// whatever the files gave.
[[nodiscard]] int UPDATE_LoadCustom(const char* customZip, bool* refused = nullptr);

// "loadtools FILE CfgInfo": 0 when the file does not exist, else loadtools' result.
int UPDATE_LoadCfgInfo(const char* file);
// Moves /tmp/oem/NAME to /tmp and runs "flash_tool w /tmp/NAME": 0 when there is no such
// file, else flash_tool's result.
int UPDATE_LoadLogoFile(const char* name);
// Packs /tmp/oem/NAME into /tmp/res_compress.tar.gz and runs "flash_tool w" on that: 0 when
// there is no such file, else flash_tool's result.
int UPDATE_LoadResFile(const char* name);
