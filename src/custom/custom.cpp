#include "custom/custom.h"

#include "platform/sys_log.h"

static constexpr char LOG_MODULE[] = "update";

// Language configuration and OEM custom packages are carried over by a later version of the
// tool; until then a pass leaves the device's language settings as they are.
int UPDATE_LoadLanguageCfg() { return 0; }

int UPDATE_LoadCustom(const char* customZip) {
    LOG_ONLY("custom package %s is not supported by this tool\n", customZip);
    return -1;
}
