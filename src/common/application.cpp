#include "common/application.h"

#include <atomic>

#include "platform/sys_process.h"

namespace {
// Set by the job thread, read by the main thread once the watch has ended.
std::atomic<bool> g_appStopped{false};
std::atomic<bool> g_deviceChanged{false};
}  // namespace

void UPDATE_StopApp() {
    g_appStopped = true;
    (void)FUNC_System("killall daemon core");
    SYS_Sleep(1);
}

bool COM_IsAppStopped() { return g_appStopped; }

void COM_NoteDeviceChange() { g_deviceChanged = true; }

bool COM_DeviceTouched() { return g_appStopped || g_deviceChanged; }
