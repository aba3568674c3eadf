/*
 * Signals the application's processes, pauses, and records the attempt even if killall fails.
 */
#include "common/application.h"

#include "platform/sys_process.h"

namespace {
bool g_appStopped = false;
}  // namespace

void UPDATE_StopApp() {
    g_appStopped = true;
    (void)FUNC_System("killall daemon core");
    SYS_Sleep(1);
}

bool COM_IsAppStopped() { return g_appStopped; }
