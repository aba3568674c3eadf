// Device customisation carried over during an update: language configuration, OEM custom package.
#pragma once

[[nodiscard]] int UPDATE_LoadLanguageCfg();
[[nodiscard]] int UPDATE_LoadCustom(const char* customZip);
