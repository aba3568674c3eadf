#include "common/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// Usable from process start: the watch and the job only ever see a working lock.
std::mutex g_statusMutex;
UPDATE_STATUS_S g_status{};

// The download's share of the progress, as the download gave it last.
struct DownloadShare {
    bool started;  // a cloud download runs or ran in this run
    uint32_t status;
    uint32_t rate;
};
DownloadShare g_share{};

std::atomic<bool> g_launchedRunning{false};
// The most of the progress file read: far more than a number, so any change shows.
constexpr size_t kLaunchedProgressLimit = 4096;

DownloadShare Share() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_share;
}

}  // namespace

void COM_ResetStatus() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status = UPDATE_STATUS_S{};
    g_share = DownloadShare{};
}

void COM_WithStatusMutex(const std::function<void()>& access) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    access();
}

void COM_SetDownloadShare(uint32_t status, uint32_t rate) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_share = DownloadShare{true, status, rate};
}

void UPDATE_SetStatus(int errCode, int rate, int finish) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    if (errCode != 0) {
        g_status.iErrCode = errCode;
        return;
    }
    g_status.iRate = rate;
    g_status.iFinish = finish;
}

UPDATE_STATUS_S COM_GetStatus() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_status;
}

namespace {

// The progress file holds exactly the last value, as text without a line end. The new value
// replaces the old one whole (a new file renamed into place): a reader never sees an empty
// file, a full /tmp keeps the last value, and a link at the name is never written through.
void WriteRateFile(unsigned percent) {
    const std::string path = SYS_Path("/tmp/update_rate.log");
    if (!SYS_ReplaceFileText(path, std::to_string(percent), 0644)) {
        LOG_ONLY("failed to open %s fd %d \n", path.c_str(), -1);
    }
    SYS_SimEvent("progress " + std::to_string(percent));
}

// The download's own status as the error code of a failed download: 2 and 4 are what the
// job reports too, any other status (the reader's 5, a foreign value) is a generic failure.
int DownloadFailureCode(unsigned status) {
    return status == DOWNLOAD_STAT_TOO_SMALL || status == DOWNLOAD_STAT_FAILED ? static_cast<int>(status) : -1;
}

}  // namespace

void UPDATE_SetRate(unsigned percent) {
    int failure = -1;
    if (percent <= 100 && Share().started) {
        UPDATE_MixDownloadRate(&percent, &failure);
    }
    WriteRateFile(percent);
    if (percent == COM_RATE_FAILED) {
        // A failed download fails the job with the download's own status: the watch may read
        // it before the job reports the same code, and must not take a generic -1 for it.
        UPDATE_SetStatus(failure != 0 ? failure : -1, 0, 0);
    } else {
        UPDATE_SetStatus(0, static_cast<int>(percent), 0);
    }
}

// The failure value goes to the file, and the job's own code to the status in one step:
// a watch reading in between must never take a generic -1 for the job's result.
void UPDATE_SetFail(int code) {
    WriteRateFile(COM_RATE_FAILED);
    UPDATE_SetStatus(code != 0 ? code : -1, 0, 0);
}

void UPDATE_MixDownloadRate(unsigned* percent, int* failure) {
    const DownloadShare share = Share();
    if (share.status == DOWNLOAD_STAT_RUNNING || share.status == DOWNLOAD_STAT_PREPARED) {
        // A rate above 100 would fold into a finished update (the watch ends with success at
        // 100) while the package is still arriving.
        *percent = (*percent + std::min(share.rate, 100u)) / 2;
        return;
    }
    LOG_BOTH("Download failed err is[%u]\n", share.status);
    (void)FUNC_System("rm -rf " + SYS_ShellPath("/tmp/Program.bin") + " " + SYS_ShellPath("/tmp/download_stat.log"));
    *percent = COM_RATE_FAILED;
    if (failure != nullptr) {
        *failure = DownloadFailureCode(share.status);
    }
}

void COM_SetLaunchedRunning(bool running) { g_launchedRunning = running; }

bool COM_ReadLaunchedProgress(std::string* text) {
    if (!g_launchedRunning) {
        return false;
    }
    // What the relaunched program published, read as plain bytes: a progress file that is
    // missing, not a regular file or unreadable reads as empty (no progress), never as an
    // error of the watch.
    text->clear();
    bool notRegular = false;
    UniqueFd fd = SYS_OpenRegularFile(SYS_Path("/tmp/update_rate.log").c_str(), &notRegular);
    if (fd) {
        (void)SYS_ReadAll(fd.get(), kLaunchedProgressLimit, text);
    }
    return true;
}
