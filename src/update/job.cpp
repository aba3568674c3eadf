#include "update/job.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "bootenv/env_decision.h"
#include "bootenv/env_store.h"
#include "common/application.h"
#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "common/result.h"
#include "device/identity.h"
#include "flash/run_cmd.h"
#include "package/location.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/version.h"
#include "platform/sys_io.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/sys_term.h"
#include "platform/unique_fd.h"
#include "transfer/load_remote.h"
#include "update/authentic.h"
#include "update/delta_update.h"
#include "update/package_steps.h"
#include "update/pass_images.h"
#include "update/run_services.h"

static constexpr char LOG_MODULE[] = "update";

// The status mutex is usable from process start; there is nothing left to set up.
int UPDATE_InitMutex() { return 0; }

int FUNC_CreateThread(void* (*routine)(void*), void* argument) {
    try {
        std::thread(routine, argument).detach();  // never joined: the watch follows its status
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

namespace {

// What one job holds from its start to its end; released by the thread body.
struct Job {
    explicit Job(const UPDATE_PARA_S* para) : package(para) {}

    UPDATE_PACKAGE_S package;
    std::unique_ptr<char[]> compat;
    bool checkedOnly = false;  // a check-only job that found the package good
};

// A downloaded package is fetched with the application stopped; a check-only request
// stops nothing, since nothing starts the application again after it. A keyed device
// fetches with the application running and stops it only once the package has proved
// authentic (ApplyPackage), so a refused package leaves the recorder working.
void StopAppForDownload(const UPDATE_PACKAGE_S& package) {
    if (COM_FetchesIntoTmp(package.transType) && package.checkFlag != 1 && !COM_IsAppStopped() && !UPDATE_DeviceIsKeyed()) {
        UPDATE_StopApp();
    }
}

int LoadPackage(Job& job) {
    UPDATE_PACKAGE_S& package = job.package;
    job.compat.reset(new (std::nothrow) char[PKG_COMPAT_LEN + 1]);
    if (!job.compat) {
        LOG_BOTH("compare version failed.\n");
        return COM_ERR;
    }
    std::memset(job.compat.get(), 0, PKG_COMPAT_LEN + 1);
    UPDATE_GetPackageName(package.request, package.remoteName.data(), package.localPath.data());
    // A keyed device reads a package that lies outside RAM only from its copy in RAM (a
    // check-only request copies nothing: it reads the package once and changes nothing).
    if ((package.transType == TRANS_TYPE_LOCAL || package.transType == TRANS_TYPE_WEB) && package.checkFlag != 1) {
        if (const int result = UPDATE_TakePackageIntoRam(package.localPath.data(), package.localPath.size(),
                                                         &package.relocated);
            result != 0) {
            return result;
        }
        if (package.relocated) {
            package.remoteName = package.localPath;  // the local kinds read the package by this name
        }
    }
    const UPDATE_PARA_S* request = package.request;
    const int result = UPDATE_LoadVersionHead(package.transType, request->szRemote, request->szUser,
                                              request->szPassword, package.remoteName.data(), request->szCloudUrl,
                                              package.head.data(), job.compat.get());
    if (result != 0) {
        LOG_BOTH("compare version failed.\n");
        return result;
    }
    return UPDATE_ReadPackageTable(package);
}

// A delta package becomes the full package it describes (its signature checked already on
// a keyed device) before anything of it is interpreted.
int UseDelta(Job& job) { return UPDATE_UseDeltaPackage(job.package, job.compat.get()); }

// A boot loader request of the package's own program asks the operator first.
int ConfirmBootLoader(Job& job) {
    const uint16_t type = job.package.updateType;
    if (!(type & IMAGE_MASK_UBOOT) || (type & IMAGE_MASK_UPDATE)) {
        return 0;
    }
    LOG_BOTH("warning: it will be a risk to update u-boot!");
    if (UPDATE_ConfirmUboot() != 0) {
        LOG_BOTH("\r\nuser quit updating u-boot.bin!\n");
        return COM_ERR;
    }
    return 0;
}

int CheckValid(Job& job) {
    UPDATE_PACKAGE_S& package = job.package;
    const int result = UPDATE_CheckUpdateValid(package.forceFlag, package.head.data(), job.compat.get(), &package.crcNum);
    if (result != 0) {
        LOG_BOTH("check update valid failed.\n");
    }
    return result;
}

// Begins the reseal of the boot environment for the package's boot loader, before any
// image is written: one copy now, the other once the new boot loader is in flash (the pass
// that writes it), so the boot loader in flash always finds a copy it reads. The
// environment changes only for a package known to be good, never for a check-only request,
// and only in the run that writes the boot loader: a pass handed to the package's own
// update program leaves the reseal to it (a reseal in each would seal both copies before
// the old boot loader is replaced).
int ResealBootEnv(Job& job) {
    UPDATE_PACKAGE_S& package = job.package;
    if (!(package.updateType & IMAGE_MASK_UBOOT) || package.checkFlag == 1) {
        return 0;
    }
    UPDATE_PASS_S pass = package.Pass();
    pass.uiPassMask = IMAGE_MASK_UBOOT | (package.updateType & IMAGE_MASK_UPDATE);
    if (UPDATE_PassHandsOver(&pass)) {
        return 0;
    }
    const uint32_t uboot = package.table.Entry(COM_CurrentProfile()->astSlot[PROFILE_SLOT_UBOOT].uiFileIndex).FileLength;
    if (uboot == 0 || UPDATE_NeedUpdateEnv() != 1) {
        LOG_BOTH("\nno need to update envcrc bakenvcrc. \n");
        return 0;
    }
    if (const int result = UPDATE_TestPackageCrc(package); result != 0) {
        return result;
    }
    COM_NoteDeviceChange();
    const int result = ENV_BeginReseal();
    if (result != 0) {
        LOG_BOTH("\nfailed to update back env iRet %d.\n", result);
        return COM_ERR;
    }
    LOG_BOTH("\nenv resealed but %s, which follows the new boot loader. \n", ENV_PendingCopy());
    return 0;
}

// Verify only: the package is judged as the update would judge it (a forced request's
// checksum too); nothing is written.
int CheckOnly(Job& job) {
    UPDATE_PACKAGE_S& package = job.package;
    if (UPDATE_CheckCrc(package.crcNum, package.localPath.data()) != 0) {
        return UPDATE_ChecksumFailed();
    }
    if (const int result = UPDATE_CheckPackagePasses(package); result != 0) {
        return result;
    }
    job.checkedOnly = true;
    return 0;
}

// The package the writes read lies where the flash tools and the relaunched program reach
// it. The flash tools split their command lines at blanks and refuse long words, and a pass
// handed to the package's own program needs the package in RAM: such a package is copied
// to /tmp/Program.bin once, before the first pass, and the copy counts its checksum as it
// goes, so no pass reads it again.
int PlacePackage(UPDATE_PACKAGE_S& package) {
    char* path = package.localPath.data();
    const FILE_STRUCT_S tool = package.table.Entry(PKG_UpdateToolPosition(COM_CurrentProfile()));
    const bool handsOver = (package.updateType & IMAGE_MASK_UPDATE) != 0 && tool.FileLength != 0;
    if (package.relocated || (FLASH_IsCmdWord(path) && !(handsOver && UPDATE_NeedRelocate(path) == 1))) {
        return 0;
    }
    const int result = PKG_RelocatePackage(path, package.localPath.size(), /*digest=*/false);
    package.relocated = result == 0;
    // The copy stands in for the first pass's checksum test, which would fail on a package
    // that cannot be read whole.
    if (result == PKG_RELOCATE_UNREADABLE && package.forceFlag != 1) {
        return UPDATE_ChecksumFailed();
    }
    return result;
}

int ApplyPackage(Job& job) {
    if (!COM_IsAppStopped()) {
        UPDATE_StopApp();
    }
    int result = PlacePackage(job.package);
    if (result == 0) {
        UPDATE_PASS_S pass = job.package.Pass();
        result = UPDATE_LoadPacket(&pass);
    }
    if (result != 0) {
        LOG_BOTH("update failed! please try again!, ulRet=%d\n", result);
    }
    return result;
}

// The job's steps in order; 0 or the code of the first failing step, which has said why.
int RunJob(Job& job) {
    LOG_ONLY("UPDATE_LoadUpdate\n");
    StopAppForDownload(job.package);
    // On a keyed device the package proves authentic before anything of it is interpreted;
    // the checksum is tested in the same read, so a wrong one is refused before the
    // application stops too.
    for (int (*step)(Job&) : {LoadPackage, UPDATE_OnPackage<UPDATE_CheckPackageAuthentic>, UseDelta,
                              ConfirmBootLoader, CheckValid, UPDATE_OnPackage<UPDATE_CheckRequestImages>,
                              ResealBootEnv}) {
        if (const int result = step(job); result != 0) {
            return result;
        }
    }
    job.compat.reset();
    if (job.package.checkFlag == 1) {
        return CheckOnly(job);
    }
    if (const int result = ApplyPackage(job); result != 0) {
        return result;
    }
    UPDATE_FinishRequest(job.package);
    return 0;
}

}  // namespace

void* UPDATE_LoadUpdate(void* argument) {
    Job job(static_cast<const UPDATE_PARA_S*>(argument));
    const int result = RunJob(job);
    job.compat.reset();
    job.package.table.Reset();
    if (result != 0) {
        UPDATE_SetFail(result);
    } else if (job.checkedOnly) {
        UPDATE_SetStatus(0, 0, 1);
    }
    return nullptr;
}

int UPDATE_Watch() {
    LOG_BOTH("Begin to start watch!\n");
    return UPDATE_WatchStatus(/*report=*/true);
}

int UPDATE_WatchStatus(bool report) {
    int highest = 0;
    unsigned idle = 0;
    std::string relaunchSeen;  // what a relaunched program last published
    do {
        UPDATE_STATUS_S status = COM_GetStatus();
        if (status.iErrCode != 0) {
            if (report) {
                LOG_BOTH("err:%d!\n", status.iErrCode);
            }
            return status.iErrCode;
        }
        if (status.iFinish == 1 || status.iRate > 99) {
            return 0;
        }
        // A relaunched program's own progress is progress of this run too: this run's
        // status stays put while that program works, and it has a watch of its own.
        std::string published;
        bool relaunchMoved = false;
        if (COM_ReadLaunchedProgress(&published)) {
            relaunchMoved = published != relaunchSeen;
            relaunchSeen = published;
        }
        if (status.iRate > highest) {
            highest = status.iRate;
            idle = 0;
        } else if (relaunchMoved) {
            idle = 0;
        } else {
            ++idle;
        }
        SYS_Sleep(1);
    } while (idle <= UPDATE_WATCH_LIMIT);
    return COM_ERR_WATCH_TIMEOUT;
}

int UPDATE_ConfirmUboot() {
    SYS_TERMINAL_S terminal;
    SYS_ReadTerminal(&terminal);

    CON_ONLY("\r\nplease make sure the device will not be powered off or rebooted while updating!");
    CON_ONLY("\r\nplease confirm (y/n):");
    if (!SYS_TerminalNoEcho(&terminal)) {
        LOG_ONLY("Set Attributes First Failed!\n");
    }
    if (!SYS_TerminalRaw(&terminal)) {
        LOG_ONLY("Set Attributes Second Failed!\n");
    }

    char answer[UPDATE_ANSWER_LEN] = {};
    FUNC_ReadLine(answer);
    SYS_RestoreTerminal(terminal);
    answer[UPDATE_ANSWER_LEN - 1] = '\0';
    return (std::strcmp(answer, "yes") == 0 || std::strcmp(answer, "y") == 0) ? 0 : -1;
}

int FUNC_ReadLine(char* buffer) {
    size_t length = 0;
    bool escapeSeen = false;
    bool bracketSeen = false;
    auto echo = [](const char* text, size_t size) { (void)SYS_WriteFull(STDOUT_FILENO, text, size); };
    for (;;) {
        unsigned char c = 0;
        if (SYS_ReadFull(STDIN_FILENO, &c, 1).done != 1 || c == '\r') {
            break;  // the end of input (or a read error) ends the line too
        }
        if (c == 8) {
            if (length > 0) {
                --length;
                echo("\b \b", 3);
            }
        } else if (c == 27) {
            escapeSeen = true;
        } else if (c == '[') {
            if (escapeSeen) {
                bracketSeen = true;
            }
        } else if (c >= 'A' && c <= 'D' && bracketSeen) {
            escapeSeen = false;
            bracketSeen = false;
        } else if (c >= 32 && c <= 126) {
            // Characters past the answer's room are echoed but not kept.
            if (length < UPDATE_ANSWER_LEN - 1) {
                buffer[length++] = static_cast<char>(c);
            }
            echo(reinterpret_cast<const char*>(&c), 1);
        }
    }
    buffer[length] = '\0';
    return 0;
}
