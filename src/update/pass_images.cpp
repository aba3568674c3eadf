#include "update/pass_images.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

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
#include "update/packet.h"
#include "update/pass_check.h"
#include "update/run_services.h"
#include "update/self_update.h"
#include "update/slave.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

struct WriteStep {
    uint32_t bit;
    const char* announcement;
    PROFILE_SLOT_E slot;
    const char* failure;  // nullptr: a failed write does not end the pass
    int progress;         // 0: none
};

constexpr WriteStep kWriteSteps[] = {
    {IMAGE_MASK_UIMAGE, "update uImage......\n", PROFILE_SLOT_KERNEL, "update uImage failed.\n", 60},
    {IMAGE_MASK_PROGRAM, "update program......\n", PROFILE_SLOT_PROGRAM, "update program failed.\n", 65},
    {IMAGE_MASK_TVCONFIG, "update tvconfig......\n", PROFILE_SLOT_TVCONFIG, "update tvconfig failed.\n", 70},
    {IMAGE_MASK_ACTIVEX, "update web oem activex & logo......\n", PROFILE_SLOT_ACTIVEX, nullptr, 80},
    {IMAGE_MASK_UBOOT, "loading u-boot.bin....\n", PROFILE_SLOT_UBOOT, "update uboot failed.\n", 85},
    {IMAGE_MASK_CONFIG, "loading config....\n", PROFILE_SLOT_CONFIG, nullptr, 0},
};

bool IsRunnable(const std::string& path) { return access(path.c_str(), R_OK | X_OK) == 0; }

// "/tmp/busybox" is the multi-call copy the flash writer runs its applets from.
int ProvideBusybox() {
    const std::string busybox = SYS_Path("/tmp/busybox");
    if (IsRunnable(busybox)) {
        return 0;
    }
    std::string command;
    const std::string earlier = SYS_Path("/tmp/update");
    if (IsRunnable(earlier)) {
        command = "ln -s " + SYS_ShellQuote(earlier) + " " + SYS_ShellQuote(busybox);
    } else {
        char self[64] = {};
        ssize_t length = readlink("/proc/self/exe", self, sizeof self);
        if (length < 0 || static_cast<size_t>(length) >= sizeof self) {
            LOG_BOTH("read update link failed, error: %s\n",
                     length < 0 ? std::strerror(errno) : std::strerror(ENAMETOOLONG));
            return -1;
        }
        command = "cp  -f " + SYS_ShellQuote(self) + " " + SYS_ShellQuote(busybox);
    }
    // Both commands would write through a link left at the name (ln fails on one).
    (void)SYS_RemoveLink(busybox);
    int result = FUNC_System(command);
    if (result != 0) {
        LOG_BOTH("exec cmd %s failed\n", SYS_LogText(command).c_str());
    }
    return result;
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

}  // namespace

std::vector<PROFILE_SLOT_E> UPDATE_PassImageSlots(uint32_t mask) {
    std::vector<PROFILE_SLOT_E> slots;
    for (const WriteStep& step : kWriteSteps) {
        if ((mask & step.bit) && step.bit != IMAGE_MASK_CONFIG) {
            slots.push_back(step.slot);
        }
    }
    for (PROFILE_SLOT_E slot : UPDATE_SlaveImageSlots(mask)) {
        slots.push_back(slot);
    }
    return slots;
}

int UPDATE_LoadPassImages(UPDATE_PASS_S* pass, UPDATE_LINK_S* link) {
    link->iRenameFlag = 0;
    const UPDATE_PARA_S* request = pass->pstUpdatePara;
    const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
    const FILE_TABLE_S& table = *pass->pstFileStruct;

    if (request->usForceFlag != 1 && UPDATE_CheckCrc(pass->uiCrcNum, pass->pszBinFile) != 0) {
        LOG_BOTH("update check crc failed.\n");
        UPDATE_CleanAll();
        return UPDATE_ERR_CHECKSUM;
    }

    // Before anything is erased, here or by the package's own program.
    if (UPDATE_CheckPass(pass) != 0) {
        return -1;
    }

    LOG_ONLY("rm oem \n");
    const std::string removeOem = "rm -rf " + SYS_ShellPath("/tmp/oem");
    int result = FUNC_System(removeOem);
    if (result != 0) {
        LOG_ONLY("rm oem : %s failed.\n", removeOem.c_str());
        return result;
    }

    const FILE_STRUCT_S& tool = table.Entry(PKG_UpdateToolPosition(profile));
    if ((pass->uiPassMask & IMAGE_MASK_UPDATE) && tool.FileLength != 0) {
        return UPDATE_RunSelfUpdate(pass, link);
    }

    (void)UPDATE_LoadLanguageCfg();

    result = ProvideBusybox();
    if (result != 0) {
        return result;
    }
    // Every tool of the pass is known to run before anything is handed over or erased.
    if (UPDATE_CheckPassTools(pass) != 0) {
        return -1;
    }

    const FILE_STRUCT_S& custom = table.Entry(PKG_CustomPosition(profile));
    LOG_ONLY("customization length: %d.\n", static_cast<int>(custom.FileLength));
    if (custom.FileLength != 0 && !(pass->uiPassMask & IMAGE_MASK_UBOOT)) {
        LOG_ONLY("update custom file.\n");
        const std::string customZip = SYS_Path("/tmp/custom.zip");
        result = UPDATE_UnpackFile(pass->pszBinFile, custom.FileOffset, custom.FileLength, customZip.c_str());
        if (result != 0) {
            LOG_ONLY("update unpack custom file failed.\n");
            return result;
        }
        LOG_ONLY("update UPDATE_LoadCustom.\n");
        if (UPDATE_LoadCustom(customZip.c_str()) != 0) {
            LOG_ONLY("load custom failed.\n");
        }
        std::error_code error;
        std::filesystem::remove(customZip, error);  // handed over: nothing of it stays in /tmp
    }

    if (pass->uiPassMask & IMAGE_MASK_BOARD_FLASH) {
        UPDATE_KillJffs2Gc();
    }

    for (const WriteStep& step : kWriteSteps) {
        if (pass->uiPassMask & step.bit) {
            if (step.bit == IMAGE_MASK_CONFIG) {
                RemountConfigReadOnly();
            }
            LOG_BOTH("%s", step.announcement);
            const PROFILE_SLOT_S& slot = profile->astSlot[step.slot];
            const FILE_STRUCT_S& entry = table.Entry(slot.uiFileIndex);
            if (step.bit == IMAGE_MASK_UIMAGE) {
                LOG_BOTH("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                         SYS_LogText(PKG_EntryName(entry)).c_str(),
                         static_cast<int>(entry.FileLength), static_cast<int>(entry.FileOffset),
                         static_cast<int>(entry.FlashOffset));
            } else {
                LOG_ONLY("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                         SYS_LogText(PKG_EntryName(entry)).c_str(),
                         static_cast<int>(entry.FileLength), static_cast<int>(entry.FileOffset),
                         static_cast<int>(entry.FlashOffset));
            }
            if (entry.FileLength == 0 && step.bit != IMAGE_MASK_CONFIG) {
                // The tools would take a length of 0 for the whole package file.
                LOG_BOTH("the package carries no image for %s: it keeps what it holds\n",
                         SYS_Path(slot.pszDevice).c_str());
                result = 0;
            } else {
                result = UPDATE_WriteFlash(slot.pszDevice, pass->pszBinFile, profile->uiFlashType, entry.FileOffset,
                                           entry.FileLength, entry.FlashOffset);
            }
            if (result != 0 && step.failure != nullptr) {
                LOG_ONLY("%s", step.failure);
                return result;
            }
        }
        if (step.progress != 0) {
            UPDATE_SetRate(step.progress);
        }
    }
    return UPDATE_LoadSlave(pass);
}
