// Device customisation carried over during an update: language configuration, OEM custom package.
#pragma once

int UPDATE_LoadLanguageCfg();
int UPDATE_LoadCustom(const char* customZip);
