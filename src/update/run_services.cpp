#include "update/run_services.h"

#include <fcntl.h>

#include <csignal>

#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"

namespace {
bool g_appStopped = false;
}  // namespace

void FUNC_Reboot() {
    for (unsigned delay : {6U, 2U, 1U}) {
        SYS_Sleep(delay);
        SYS_Sync();
        (void)SYS_SignalInit(SIGTERM);  // the reboot goes on whatever one signal did
    }
    int fd = SYS_Open(SYS_Path("/proc/rmc/test"), O_WRONLY);
    if (fd >= 0) {
        ssize_t written = SYS_Write(fd, "r", 1);
        (void)written;
        SYS_Close(fd);
    }
}

void UPDATE_StopApp() {
    g_appStopped = true;
    (void)FUNC_System("killall daemon core");
    SYS_Sleep(1);
}

bool UPDATE_IsAppStopped() { return g_appStopped; }

void UPDATE_CleanPackage() {
    FUNC_System("rm -rf " + SYS_ShellPath("/tmp/Program.bin") + " " + SYS_ShellPath("/tmp/psResult"));
}

void UPDATE_CleanAll() {
    UPDATE_CleanPackage();
    FUNC_System("rm -rf " + SYS_ShellPath("/tmp/update_rate.log"));
}
