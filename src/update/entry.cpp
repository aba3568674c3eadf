#include "update/entry.h"

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "common/result.h"
#include "device/identity.h"
#include "flash/flash_applets.h"
#include "flash/mtd_prep.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "transfer/url_mask.h"
#include "update/args.h"
#include "update/authentic.h"
#include "update/direct_update.h"
#include "update/job.h"
#include "update/relaunch.h"
#include "update/relaunch_request.h"
#include "update/run_from_memory.h"
#include "update/run_services.h"
#include "update/single_instance.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

const APPLET_ENTRY_S kApplets[] = {
    {"update", update},
    {"flashcp", FLASHCP_Main},
    {"flash_eraseall", FLASH_EraseAllMain},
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
        UPDATE_ShowVersion(ID_SHOW_INNER_VERSION);
        break;
    case REQ_TYPE_VERSION_OLD:
    case REQ_TYPE_VERSION:
        UPDATE_ShowVersion(ID_SHOW_ALL_VERSIONS);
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

// Whether another update runs (then this run stops with -1, nothing touched): by the
// update lock, whatever name the other one runs by, before this run changes anything.
bool AnotherUpdateRuns() {
    switch (UPDATE_HoldUpdateLock()) {
    case UPDATE_LOCK_HELD:
        return false;
    case UPDATE_LOCK_BUSY:
        CON_ONLY("Update is running, please wait.\n");
        return true;
    case UPDATE_LOCK_FAILED:
        return true;
    }
    return true;
}

// Words this program does not know go to the package's update program, unless this run is
// itself a relaunched one or another update runs. The relaunch ends the run with its result;
// a fetch or a relaunched program that shows no progress for the watch limit ends it like
// any failed relaunch (no reboot: nothing was stopped).
int RunRelaunch(UPDATE_PARA_S* request, const char* words) {
    // A relaunched program that meets unknown words again would relaunch without end.
    if (UPDATE_IsRelaunchedRun()) {
        CON_ONLY("Relaunched update does not relaunch again: %s\n", SYS_LogText(words).c_str());
        return -1;
    }
    if (AnotherUpdateRuns()) {
        return -1;
    }
    return RelocateUpdate(request, words);
}

}  // namespace

void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* request) {
    std::string joined;
    bool passwordNext = false;
    bool urlNext = false;
    for (int i = 0; i < argc; ++i) {
        joined += passwordNext ? SYS_PASSWORD_MASK : urlNext ? XFER_MaskUrl(argv[i]) : argv[i];
        joined += ' ';
        passwordNext = std::strcmp(argv[i], "-p") == 0 || std::strcmp(argv[i], "-password") == 0;
        urlNext = std::strcmp(argv[i], "-skydock") == 0;
    }
    // The line holds UPDATE_TEXT_LEN - 1 characters: a longer one says that it was shortened.
    static constexpr char kShortened[] = "... (line shortened)";
    if (joined.size() > UPDATE_TEXT_LEN - 1) {
        joined.resize(UPDATE_TEXT_LEN - sizeof kShortened);
        joined += kShortened;
    }
    LOG_BOTH("Start update process: %s\n", SYS_LogText(joined).c_str());
    LOG_ONLY("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
             unsigned{request->usTransType}, unsigned{request->usUpdateType}, unsigned{request->usForceFlag},
             SYS_LogText(request->szRemote).c_str(), SYS_LogText(request->szUser).c_str(), SYS_PASSWORD_MASK);
}

UPDATE_APPLET_MAIN_F FUNC_FindApplet(const char* word) {
    for (const APPLET_ENTRY_S& applet : kApplets) {
        if (std::strcmp(word, applet.pszName) == 0) {
            return applet.pfnEntry;
        }
    }
    return nullptr;
}

namespace {

// The exit of a run that cannot go on: the device is rebooted, the result is -1.
int RebootAndFail(RunResources& run, const char* message) {
    if (message != nullptr) {
        LOG_BOTH("%s", message);
    }
    run.Release();
    FUNC_Reboot();
    return -1;
}

// The direct single-image update in this thread; a failure reboots through the shell,
// except for a check-only request, which changes nothing.
int RunDirectUpdate(RunResources& run, UPDATE_PARA_S* request) {
    // A keyed device writes no raw image: it carries no signature. Refused before the
    // application is stopped or anything is fetched.
    int result = UPDATE_CheckDirectUpdateAllowed();
    if (result == 0) {
        result = UPDATE_LoadImage(request);
    }
    if (result != 0) {
        const bool checkOnly = request->usCheckFlag == 1;
        LOG_BOTH("load or update failed!\n");
        run.Release();
        UPDATE_CleanAll();
        if (checkOnly || UPDATE_FailureKeepsDeviceRunning()) {
            return result;
        }
        // The reboot line ends the run whatever it returns: the failure is already the result.
        (void)FUNC_System("sleep 3;" + SYS_ShellPath("/tmp/reboot") + ";sleep 1;reboot;sleep 2;echo r > " +
                          SYS_ShellPath("/proc/rmc/test"));
    }
    return result;
}

// The package job in its thread while this thread watches it. *started tells whether
// the job ran (its failure then leads to the finishing steps).
int RunPackageJob(RunResources& run, UPDATE_PARA_S* request, bool* started) {
    *started = false;
    if (UPDATE_InitMutex() != 0) {
        return RebootAndFail(run, "Init mutex failed!\n");
    }
    if (FUNC_CreateThread(UPDATE_LoadUpdate, request) != 0) {
        return RebootAndFail(run, "load or update failed!\n");
    }
    *started = true;
    run.HandToJob();
    const int result = UPDATE_Watch();
    if (result != 0) {
        if (request->usCheckFlag) {
            LOG_BOTH("load or update failed!err:%d\n", result);
            UPDATE_CleanAll();
        } else if (UPDATE_FailureKeepsDeviceRunning()) {
            LOG_BOTH("Update failed: nothing was stopped or written, no reboot.\n");
        } else {
            LOG_BOTH("Update failed. System reboot soon...\n");
        }
    }
    return result;
}

// After the update: the success report and the reboot the request asks for, or the
// reboot after a failure (a check-only request never reboots).
int FinishRun(const UPDATE_PARA_S* request, int result) {
    (void)UPDATE_UnlockFlash();
    if (result == 0) {
        UPDATE_ReportResult(request);
        if (request->usRebootFlag == 1 && request->usCheckFlag == 0) {
            LOG_BOTH("Update success. System reboot now...");
            FUNC_Reboot();
        }
    } else if (request->usCheckFlag == 0 && !UPDATE_FailureKeepsDeviceRunning()) {
        FUNC_Reboot();
    }
    return result;
}

// The update itself: one instance, from RAM, logged, then the direct update or the package
// job and the finish.
int RunUpdate(RunResources& run, int argc, char** argv) {
    UPDATE_PARA_S* request = run.request();
    if (AnotherUpdateRuns()) {
        return -1;
    }
    if (UPDATE_RunFromMemory(argv) != 0) {
        return RebootAndFail(run, nullptr);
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

    const int checked = UPDATE_CheckRemoteAddr(request);
    if (checked != 0) {
        return checked;
    }
    if (request->usDebugFlag == 1) {
        const int result = RunDirectUpdate(run, request);
        return result != 0 ? result : FinishRun(request, 0);
    }
    bool started = false;
    const int result = RunPackageJob(run, request, &started);
    return started ? FinishRun(request, result) : result;
}

// What the words ask for: the relaunch of words this program does not know, the boot
// environment repair, an answer, or an update.
int RunRequest(RunResources& run, int argc, char** argv) {
    UPDATE_PARA_S* request = run.request();
    UPDATE_NoteRelaunchedRun(argc, argv);
    char words[COM_WORDS_LEN] = {};
    std::string overlong;
    const int parsed = UPDATE_ParseArgs(argc, argv, request, words, &overlong);
    // A word cut to its field would be another request: refused before anything is done.
    if (!overlong.empty()) {
        CON_ONLY("%s\n", overlong.c_str());
        return -1;
    }
    if (parsed == -1) {
        return RunRelaunch(request, words);
    }
    if (request->usFixFlag == 1) {
        return UPDATE_RepairBootEnv(request->usFixValue);
    }
    if (request->usUpdateType == 0) {
        return AnswerInformational(request);
    }
    return RunUpdate(run, argc, argv);
}

}  // namespace

int update(int argc, char** argv) {
    // Before anything is made: no file of the update, or of a program it starts, is
    // writable by anyone else, whatever mask the caller left.
    SYS_RestrictNewFiles();
    COM_ResetStatus();

    const DEVICE_PROFILE_S* profile = nullptr;
    if (UPDATE_SelectDeviceProfile(&profile) != 0) {
        return -1;
    }
    if (argc <= 1) {
        UPDATE_Usage();
        return -1;
    }
    if (argv[1][0] != '-') {
        if (UPDATE_APPLET_MAIN_F applet = FUNC_FindApplet(argv[1])) {
            return applet(argc - 1, argv + 1);
        }
    }
    RunResources run;
    run.Allocate();
    if (run.request() == nullptr) {
        return RebootAndFail(run, nullptr);
    }
    return RunRequest(run, argc, argv);
}

void UPDATE_ReportResult(const UPDATE_PARA_S* request) {
    static constexpr char kReportModule[] = "update_comm";
    const uint32_t type = request->usUpdateType;
    if (type & IMAGE_MASK_UPDATE) {
        return;
    }
    if (COM_IsWholeSet(type)) {
        LOG_BOTH_AS(kReportModule, "update all success!\n");
        return;
    }
    for (uint32_t kind = IMAGE_TYPE_UIMAGE; kind < IMAGE_TYPE_BUTT; ++kind) {
        const char* name = COM_ImageReportName(kind);
        if ((type & IMAGE_MASK(static_cast<IMAGE_TYPE_E>(kind))) && name != nullptr) {
            LOG_BOTH_AS(kReportModule, "update %s success!\n", name);
        }
    }
}

int UPDATE_RepairBootEnv(unsigned short value) {
    (void)value;
    return 0;
}
