// The download record of the HTTP download and its status file "/tmp/download_stat.log",
// which the device's other software reads while the download runs.
#pragma once
#include <cstdint>
#include <functional>

struct DOWNLOAD_STAT_S {
    double dDlTotal;
    double dDlNow;
    uint32_t uiDownloadRate;
    uint32_t uiStat;        // a download status code (common/progress.h)
    char szUrl[256];        // the URL of this run's cloud download
    char szLocalFile[128];  // where it goes: /tmp/Program.bin
};

// Runs access with the download record while holding the status mutex (common/progress.h).
// access must not publish progress or take the mutex again.
void XFER_AccessDownloadStat(const std::function<void(DOWNLOAD_STAT_S&)>& access);

// Resets the download record (status 1) and writes its first status record: 0 or -1.
[[nodiscard]] int UPDATE_InitDownloadStat();
// Gives the record's status and rate to the progress (its download share), writes them to
// the status file under an exclusive flock, then publishes progress 0 (folded with them):
// 0 or -1.
[[nodiscard]] int UPDATE_WriteDownloadStat();
// Reads the status file as the device's other software does: a missing file reads as
// failed (status 4, rate 0); one that cannot be opened leaves both untouched after "failed
// to open"; a field that cannot be read is 0. Nothing of the update reads its own file back.
void UPDATE_ReadDownloadStat(unsigned* rate, unsigned* status);
