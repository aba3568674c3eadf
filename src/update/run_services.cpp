#include "update/run_services.h"

#include <fcntl.h>

#include <csignal>

#include "common/result.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "transfer/http_download.h"

static constexpr char LOG_MODULE[] = "update";

void FUNC_Reboot() {
    // The waits add up to 9 seconds, and syncing again before each signal also covers data written
    // during the wait.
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

void UPDATE_CleanPackage() {
    (void)FUNC_System("rm -rf " + SYS_ShellPath("/tmp/Program.bin") + " " + SYS_ShellPath("/tmp/psResult"));
}

void UPDATE_CleanAll() {
    UPDATE_CleanPackage();
    (void)FUNC_System("rm -rf " + SYS_ShellPath("/tmp/update_rate.log"));
}

int UPDATE_SayChecksumFailed() {
    LOG_BOTH("update check crc failed.\n");
    return COM_ERR_CHECKSUM;
}

// Unlike UPDATE_SayChecksumFailed alone, this deletes files, so it must not run while the package
// is still needed.
int UPDATE_ChecksumFailed() {
    const int result = UPDATE_SayChecksumFailed();
    UPDATE_CleanAll();
    return result;
}

bool UPDATE_SkipsChecksum(uint16_t forceFlag) { return forceFlag == 1 && !XFER_DownloadWasResumed(); }
