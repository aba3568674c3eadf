#include "common/progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// Usable from process start: the watch and the job only ever see a working lock.
std::mutex g_statusMutex;
UPDATE_STATUS_S g_status{};
DOWNLOAD_STAT_S g_download{};

bool CloudDownloadStarted() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_download.szUrl[0] != '\0';
}

}  // namespace

void UPDATE_ResetStatus() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status = UPDATE_STATUS_S{};
    g_download = DOWNLOAD_STAT_S{};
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

UPDATE_STATUS_S UPDATE_GetStatus() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_status;
}

void UPDATE_AccessDownloadStat(const std::function<void(DOWNLOAD_STAT_S&)>& access) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    access(g_download);
}

namespace {

// The progress file holds exactly the last value, as text without a line end.
void WriteRateFile(unsigned percent) {
    const std::string path = SYS_Path("/tmp/update_rate.log");
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        LOG_ONLY("failed to open %s fd %d \n", path.c_str(), fd.get());
    } else {
        char text[16];
        int length = std::snprintf(text, sizeof text, "%u", percent);
        ssize_t written = write(fd.get(), text, static_cast<size_t>(length));
        (void)written;
    }
    SYS_SimEvent("progress " + std::to_string(percent));
}

}  // namespace

void UPDATE_SetRate(unsigned percent) {
    if (percent <= 100 && CloudDownloadStarted()) {
        UPDATE_MixDownloadRate(&percent);
    }
    WriteRateFile(percent);
    if (percent == UPDATE_RATE_FAILED) {
        UPDATE_SetStatus(-1, 0, 0);
    } else {
        UPDATE_SetStatus(0, static_cast<int>(percent), 0);
    }
}

// The failure value goes to the file, and the job's own code to the status in one step:
// a watch reading in between must never take a generic -1 for the job's result.
void UPDATE_SetFail(int code) {
    WriteRateFile(UPDATE_RATE_FAILED);
    UPDATE_SetStatus(code != 0 ? code : -1, 0, 0);
}

void UPDATE_MixDownloadRate(unsigned* percent) {
    unsigned rate = 0;
    unsigned status = DOWNLOAD_STAT_UNREADABLE;
    UPDATE_ReadDownloadStat(&rate, &status);
    if (status == DOWNLOAD_STAT_RUNNING || status == DOWNLOAD_STAT_PREPARED) {
        *percent = (*percent + rate) / 2;
        return;
    }
    LOG_BOTH("Download failed err is[%u]\n", status);
    (void)FUNC_System("rm -rf " + SYS_ShellPath("/tmp/Program.bin") + " " + SYS_ShellPath("/tmp/download_stat.log"));
    *percent = UPDATE_RATE_FAILED;
}

void UPDATE_ReadDownloadStat(unsigned* rate, unsigned* status) {
    const std::string path = SYS_Path("/tmp/download_stat.log");
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *status = DOWNLOAD_STAT_FAILED;
        *rate = 0;
        return;
    }
    UniqueFile file(std::fopen(path.c_str(), "re"));
    if (!file) {
        LOG_BOTH("failed to open\n");
        return;
    }
    unsigned readStatus = 0;
    unsigned readRate = 0;
    int fields = std::fscanf(file.get(), "Stat:%u,DownladRate:%u", &readStatus, &readRate);
    (void)fields;
    *status = readStatus;
    *rate = readRate;
}
