#include "update/entry.h"

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "device/identity.h"
#include "flash/flash_applets.h"
#include "flash/mtd_prep.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "transfer/load_image.h"
#include "update/args.h"
#include "update/job.h"
#include "update/relocate.h"
#include "update/run_from_memory.h"
#include "update/run_services.h"
#include "update/single_instance.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

const APPLET_ENTRY_S kApplets[] = {
    {"update", update},
    {"flashcp", flashcp_main},
    {"flash_eraseall", flash_eraseall_main},
};

// The request of a started job: it lives as long as the process, the job may outlast the run.
UPDATE_PARA_S* g_jobRequest = nullptr;

// The run's request and log: released on the way out, unless a job thread still uses them.
class RunResources {
public:
    ~RunResources() { Release(); }
    void Release() {
        if (handedToJob_) {
            return;
        }
        request_.reset();
        if (logOpened_) {
            SYS_LogClose();
            logOpened_ = false;
        }
    }
    void Allocate() { request_.reset(new (std::nothrow) UPDATE_PARA_S{}); }
    UPDATE_PARA_S* request() const { return request_.get(); }
    void MarkLogOpened() { logOpened_ = true; }
    // From the job's start on, the request and the log stay valid until the process ends.
    void HandToJob() {
        handedToJob_ = true;
        g_jobRequest = request_.release();
    }

private:
    std::unique_ptr<UPDATE_PARA_S> request_;
    bool logOpened_ = false;
    bool handedToJob_ = false;
};

int AnswerInformational(const UPDATE_PARA_S* request) {
    switch (request->usReqType) {
    case REQ_TYPE_INNER_VERSION:
        UPDATE_ShowVersion(0);
        break;
    case REQ_TYPE_VERSION_OLD:
    case REQ_TYPE_VERSION:
        UPDATE_ShowVersion(20);
        break;
    case REQ_TYPE_HELP:
        UPDATE_Usage();
        break;
    default:
        break;
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

APPLET_MAIN_F FUNC_FindApplet(const char* word) {
    for (const APPLET_ENTRY_S& applet : kApplets) {
        if (std::strcmp(word, applet.pszName) == 0) {
            return applet.pfnEntry;
        }
    }
    return nullptr;
}

int update(int argc, char** argv) {
    UPDATE_ResetStatus();

    const DEVICE_PROFILE_S* profile = nullptr;
    if (UPDATE_SelectDeviceProfile(&profile) != 0) {
        return -1;
    }
    if (argc <= 1) {
        UPDATE_Usage();
        return -1;
    }
    if (argv[1][0] != '-') {
        if (APPLET_MAIN_F applet = FUNC_FindApplet(argv[1])) {
            return applet(argc - 1, argv + 1);
        }
    }

    RunResources run;
    run.Allocate();
    UPDATE_PARA_S* request = run.request();
    if (request == nullptr) {
        FUNC_Reboot();
        return -1;
    }
    char words[UPDATE_WORDS_LEN] = {};
    if (UPDATE_ParseArgs(argc, argv, request, words) == -1) {
        // A relaunched program that meets unknown words again would relaunch without end.
        if (UPDATE_IsRelaunchedRun(argc, argv)) {
            CON_ONLY("Relaunched update does not relaunch again: %s\n", words);
            return -1;
        }
        return RelocateUpdate(request, words);
    }
    if (request->usFixFlag == 1) {
        return UPDATE_RepairBootEnv(request->usFixValue);
    }
    if (request->usUpdateType == 0) {
        return AnswerInformational(request);
    }
    if (UPDATE_RunFromMemory(argv) != 0) {
        FUNC_Reboot();
        return -1;
    }
    if (FUNC_CountPid(argv[0]) >= 2) {
        CON_ONLY("Update is running, please wait.\n");
        return -1;
    }

    const std::string logPath = SYS_Path("/var/log/update.log");
    if (SYS_LogOpen(logPath)) {
        run.MarkLogOpened();
    } else {
        CON_ONLY("Open log file %s failed\n", logPath.c_str());
    }
    UPDATE_LogStart(argc, argv, request);

    int result = UPDATE_CheckRemoteAddr(request);
    if (result != 0) {
        return result;
    }

    if (request->usDebugFlag == 1) {
        result = UPDATE_LoadImage(request);
        if (result != 0) {
            LOG_BOTH("load or update failed!\n");
            run.Release();
            UPDATE_CleanAll();
            FUNC_System("sleep 3;" + SYS_ShellPath("/tmp/reboot") +
                        ";sleep 1;reboot;sleep 2;echo r > " + SYS_ShellPath("/proc/rmc/test"));
            return result;
        }
    } else {
        if (UPDATE_InitMutex() != 0) {
            LOG_BOTH("Init mutex failed!\n");
            run.Release();
            FUNC_Reboot();
            return -1;
        }
        if (FUNC_CreateThread(UPDATE_LoadUpdate, request) != 0) {
            LOG_BOTH("load or update failed!\n");
            run.Release();
            FUNC_Reboot();
            return -1;
        }
        run.HandToJob();
        result = UPDATE_Watch();
        if (result != 0) {
            if (request->usCheckFlag) {
                LOG_BOTH("load or update failed!err:%d\n", result);
                UPDATE_CleanAll();
            } else {
                LOG_BOTH("Update failed. System reboot soon...\n");
            }
        }
    }

    (void)UPDATE_UnlockFlash();

    if (result == 0) {
        UPDATE_ReportResult(request);
        if (request->usRebootFlag == 1 && request->usCheckFlag == 0) {
            LOG_BOTH("Update success. System reboot now...");
            FUNC_Reboot();
        }
    } else if (request->usCheckFlag == 0) {
        FUNC_Reboot();
    }
    return result;
}

void UPDATE_ReportResult(const UPDATE_PARA_S* request) {
    static constexpr char kReportModule[] = "update_comm";
    const uint32_t type = request->usUpdateType;
    if (type & IMAGE_MASK_UPDATE) {
        return;
    }
    const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
    const uint32_t supported = profile != nullptr ? profile->uiImageMask : 0;
    if (((type ^ supported) & IMAGE_MASK_ALL) == 0) {
        LOG_BOTH_AS(kReportModule, "update all success!\n");
        return;
    }
    for (uint32_t kind = IMAGE_TYPE_UIMAGE; kind < IMAGE_TYPE_BUTT; ++kind) {
        const char* name = IMAGE_ReportName(kind);
        if ((type & IMAGE_MASK(static_cast<IMAGE_TYPE_E>(kind))) && name != nullptr) {
            LOG_BOTH_AS(kReportModule, "update %s success!\n", name);
        }
    }
}

int UPDATE_RepairBootEnv(unsigned short value) {
    (void)value;
    return 0;
}
