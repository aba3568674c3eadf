#include "update/pass_images.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootenv/env_store.h"
#include "common/image_type.h"
#include "common/profile.h"
#include "common/result.h"
#include "common/progress.h"
#include "custom/custom.h"
#include "device/identity.h"
#include "flash/mtd_prep.h"
#include "flash/write_flash.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/unpack.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"
#include "update/packet.h"
#include "update/pass_check.h"
#include "update/pass_plan.h"
#include "update/run_from_memory.h"
#include "update/run_services.h"
#include "update/self_update.h"
#include "update/slave.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// Whether this process runs from the program at path (the relaunched program runs from the
// /tmp/busybox its caller unpacked).
bool RunsFrom(const std::string& path) {
    bool notRegular = false;
    UniqueFd self = SYS_OpenRegularFile("/proc/self/exe", &notRegular);
    return self && SYS_SameFile(self.get(), path);
}

// "/tmp/busybox" is the multi-call copy the flash writer runs its applets from. Only a copy
// this run wrote is run: the package's program this update unpacked (which may be this very
// process), or a copy of this program made here. Whatever else lies there, another user's
// file or an earlier run's, is replaced, and "/tmp/update" is never run.
int ProvideBusybox() {
    const std::string busybox = SYS_Path("/tmp/busybox");
    if (SYS_IsFileOfThisRun(busybox) || (RunsFrom(busybox) && SYS_OpenOwnFile(busybox, SYS_ONE_NAME, nullptr))) {
        return 0;
    }
    char self[UPDATE_EXE_PATH_LEN] = {};
    if (UPDATE_ReadExePath(self, LOG_MODULE) != 0) {
        return -1;
    }
    const std::string command = "cp  -f " + SYS_ShellQuote(self) + " " + SYS_ShellQuote(busybox);
    // cp writes into whatever stands at its destination.
    std::string why;
    if (!SYS_ClearScratchName(busybox, &why)) {
        LOG_BOTH("cannot make %s: %s\n", busybox.c_str(), SYS_LogText(why).c_str());
        return -1;
    }
    int result = FUNC_System(command);
    if (result != 0) {
        LOG_BOTH("exec cmd %s failed\n", SYS_LogText(command).c_str());
        return result;
    }
    if (!SYS_AdoptProgramFile(busybox, 0700, &why)) {
        LOG_BOTH("copy %s refused: %s\n", busybox.c_str(), SYS_LogText(why).c_str());
        return -1;
    }
    return 0;
}

void RemountConfigReadOnly() {
    LOG_BOTH("remount config mtd as read-only\n");
    if (FUNC_RootfsIsYaffs2() == 0) {
        (void)FUNC_System("mount -o remount,ro -t yaffs2 " + SYS_ShellPath("/dev/mtdblock3") + " " +
                          SYS_ShellPath("/var/runtime"));
    } else if (FUNC_RootfsIsJffs2() == 0 || FUNC_RootfsIsSquashfs() == 0) {
        (void)FUNC_System("mount -o remount,ro -t jffs2 " + SYS_ShellPath("/dev/mtdblock3") + " " +
                          SYS_ShellPath("/var/runtime"));
    } else {
        LOG_BOTH("remount nothing\n");
    }
}

// Before anything is erased, here or by the package's own program: the checksum, the
// pass's check, and no OEM files left of an earlier pass.
int PreparePass(const UPDATE_PASS_S* pass) {
    if (!UPDATE_SkipsChecksum(pass->pstUpdatePara->usForceFlag) && UPDATE_CheckCrc(pass->uiCrcNum, pass->pszBinFile) != 0) {
        return UPDATE_ChecksumFailed();
    }
    if (UPDATE_CheckPass(pass) != 0) {
        return -1;
    }
    LOG_ONLY("rm oem \n");
    const std::string removeOem = "rm -rf " + SYS_ShellPath("/tmp/oem");
    const int result = FUNC_System(removeOem);
    if (result != 0) {
        LOG_ONLY("rm oem : %s failed.\n", removeOem.c_str());
    }
    return result;
}

// Every tool of the pass is known to run before anything is handed over or erased.
int ProvideTools(const UPDATE_PASS_S* pass) {
    (void)UPDATE_LoadLanguageCfg();
    if (const int result = ProvideBusybox(); result != 0) {
        return result;
    }
    return UPDATE_CheckPassTools(pass) != 0 ? -1 : 0;
}

// The package's custom part goes to the OEM settings (not with a boot loader pass). An
// archive refused before unpacking is only reported and its settings are not carried; one
// that failed to unpack leaves the pass to go on, but the pass fails at its end (*deferred).
int LoadCustomPackage(const UPDATE_PASS_S* pass, int* deferred) {
    const FILE_STRUCT_S custom = pass->pstFileStruct->Entry(PKG_CustomPosition(COM_CurrentProfile()));
    LOG_ONLY("customization length: %d.\n", static_cast<int>(custom.FileLength));
    if (custom.FileLength == 0 || (pass->uiPassMask & IMAGE_MASK_UBOOT)) {
        return 0;
    }
    LOG_ONLY("update custom file.\n");
    const std::string customZip = SYS_Path("/tmp/custom.zip");
    const int result = UPDATE_UnpackFile(pass->pszBinFile, custom.FileOffset, custom.FileLength, customZip.c_str());
    if (result != 0) {
        LOG_ONLY("update unpack custom file failed.\n");
        return result;
    }
    LOG_ONLY("update UPDATE_LoadCustom.\n");
    bool refused = false;
    if (const int loaded = UPDATE_LoadCustom(customZip.c_str(), &refused); loaded != 0) {
        LOG_ONLY("load custom failed.\n");
        if (!refused && *deferred == 0) {
            *deferred = loaded;
        }
    }
    (void)SYS_Unlink(customZip);  // handed over: nothing of it stays in /tmp
    return 0;
}

// Once the new boot loader is in flash, the environment copy that the old one read is
// resealed for it too.
int FinishBootEnv() {
    if (!ENV_ResealPending()) {
        return 0;
    }
    const int result = ENV_FinishReseal();
    if (result != 0) {
        LOG_BOTH("\nfailed to update back env iRet %d.\n", result);
        return COM_ERR;
    }
    LOG_BOTH("\nsuccess to update envcrc bakenvcrc. \n");
    return 0;
}

// The main board's images, each in its partition, with the progress after each step. A
// write whose failure does not end the pass leaves its result in *deferred (the first such).
int WriteImages(const UPDATE_PASS_S* pass, int* deferred) {
    if (pass->uiPassMask & IMAGE_MASK_BOARD_FLASH) {
        UPDATE_KillJffs2Gc();
    }
    for (const UPDATE_WRITE_STEP_S& step : UPDATE_WriteSteps()) {
        if (pass->uiPassMask & step.uiBit) {
            if (step.uiBit == IMAGE_MASK_CONFIG) {
                RemountConfigReadOnly();
            }
            LOG_BOTH("%s", step.pszAnnouncement);
            int result = UPDATE_WriteEntry(pass, step.eSlot, step.bShowEntry, UPDATE_WriteFlash);
            if (result == 0 && step.uiBit == IMAGE_MASK_UBOOT) {
                result = FinishBootEnv();
            }
            if (result != 0) {
                LOG_ONLY("%s", step.pszFailure);
                if (step.bEndsPass) {
                    return result;
                }
                if (*deferred == 0) {
                    *deferred = result;
                }
            }
        }
        if (step.uiProgress != 0) {
            UPDATE_SetRate(step.uiProgress);
        }
    }
    return 0;
}

}  // namespace

bool UPDATE_PassHandsOver(const UPDATE_PASS_S* pass) {
    const FILE_STRUCT_S tool = pass->pstFileStruct->Entry(PKG_UpdateToolPosition(COM_CurrentProfile()));
    return (pass->uiPassMask & IMAGE_MASK_UPDATE) && tool.FileLength != 0;
}

int UPDATE_LoadPassImages(UPDATE_PASS_S* pass, UPDATE_LINK_S* link) {
    link->iRenameFlag = 0;
    if (const int result = PreparePass(pass); result != 0) {
        return result;
    }
    if (UPDATE_PassHandsOver(pass)) {
        return UPDATE_RunSelfUpdate(pass, link);
    }
    if (const int result = ProvideTools(pass); result != 0) {
        return result;
    }
    // A failed OEM, ActiveX or config step does not end the pass (the later images are still
    // written), but its result is the pass's: the device holds less than the package.
    int deferred = 0;
    for (int (*step)(const UPDATE_PASS_S*, int*) : {LoadCustomPackage, WriteImages}) {
        if (const int result = step(pass, &deferred); result != 0) {
            return result;
        }
    }
    const int slave = UPDATE_LoadSlave(pass);
    return deferred != 0 ? deferred : slave;
}
