// Device identity and installed version.
#pragma once

void UPDATE_ShowVersion(int mode);
