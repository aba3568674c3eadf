// The download status file "/tmp/download_stat.log": one record "Stat:%u,DownladRate:%u"
// without a line end, read by the device's other software.
#include "transfer/download_stat.h"

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <utility>

#include "common/progress.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

DOWNLOAD_STAT_S g_download{};  // under the status mutex

constexpr size_t kRecordLen = 1000;

struct StatRecord {
    uint32_t status;
    uint32_t rate;
    char text[kRecordLen];
    size_t length;
};

StatRecord FormatRecord() {
    uint32_t status = 0;
    uint32_t rate = 0;
    XFER_AccessDownloadStat([&](DOWNLOAD_STAT_S& record) {
        status = record.uiStat;
        rate = record.uiDownloadRate;
    });
    StatRecord record{status, rate, {}, 0};
    int length = std::snprintf(record.text, sizeof record.text, "Stat:%u,DownladRate:%u", status, rate);
    record.length = length > 0 ? static_cast<size_t>(length) : 0;
    return record;
}

// Made anew for the first record (mode 0777 before the umask: readable by all, the device's
// other software reads it; never writable by others), then reopened while it is still this
// program's own file; every write reaches the file system before it returns. Never written
// through a link or into another user's file planted at its name.
UniqueFd OpenStatFile(bool fresh) {
    const std::string path = SYS_Path("/tmp/download_stat.log");
    std::string why;
    UniqueFd fd = fresh ? SYS_CreateScratch(path.c_str(), O_WRONLY | O_SYNC, 0777, &why)
                        : SYS_ReopenScratch(path.c_str(), O_WRONLY | O_SYNC, 0777, &why);
    if (!fd) {
        LOG_ONLY("cannot make %s: %s\n", path.c_str(), SYS_LogText(why).c_str());
    }
    return fd;
}

// The record replaces the whole content.
bool ReplaceContent(int fd, const StatRecord& record) {
    return SYS_Truncate(fd, 0) == 0 && SYS_WriteFullAt(fd, record.text, record.length, 0).Whole(record.length);
}

}  // namespace

void XFER_AccessDownloadStat(const std::function<void(DOWNLOAD_STAT_S&)>& access) {
    COM_WithStatusMutex([&] { access(g_download); });
}

int UPDATE_InitDownloadStat() {
    XFER_AccessDownloadStat([](DOWNLOAD_STAT_S& record) {
        record = DOWNLOAD_STAT_S{};
        record.uiStat = DOWNLOAD_STAT_PREPARED;
    });
    const StatRecord record = FormatRecord();
    // The first record is written without the lock and publishes no progress yet.
    UniqueFd fd = OpenStatFile(true);
    if (!fd) {
        LOG_BOTH("failed to open\n");
        return -1;
    }
    if (!ReplaceContent(fd.get(), record)) {
        LOG_BOTH("failed to write\n");
        return -1;
    }
    return 0;
}

int UPDATE_WriteDownloadStat() {
    const StatRecord record = FormatRecord();
    // The progress folds the download's own values, whatever becomes of the file.
    COM_SetDownloadShare(record.status, record.rate);
    {
        UniqueFd fd = OpenStatFile(false);
        if (!fd) {
            LOG_BOTH("failed to open\n");
            return -1;
        }
        // Readers outside this program may take the lock too; a refused lock skips this write.
        if (SYS_LockWhole(fd.get()) == 0) {
            const bool written = ReplaceContent(fd.get(), record);
            (void)SYS_UnlockWhole(fd.get());
            if (!written) {
                LOG_BOTH("failed to write\n");
                return -1;
            }
        }
    }
    UPDATE_SetRate(0);
    return 0;
}

void UPDATE_ReadDownloadStat(unsigned* rate, unsigned* status) {
    const std::string path = SYS_Path("/tmp/download_stat.log");
    struct stat info {};
    if (SYS_Stat(path, &info) != 0) {
        *status = DOWNLOAD_STAT_FAILED;
        *rate = 0;
        return;
    }
    // Never a wait: a FIFO put at the name would hold a plain open for ever.
    bool notRegular = false;
    UniqueFd fd = SYS_OpenRegularFile(path.c_str(), &notRegular);
    UniqueFile file = SYS_StreamOf(std::move(fd), "r");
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
