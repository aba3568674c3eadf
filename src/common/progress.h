// Job status, download status and the progress files read by the device's other software.
//
// One mutex, the status mutex, guards both records. It is taken for each access and never
// held while another lock is taken or while a file is written.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct UPDATE_STATUS_S {
    int32_t iErrCode;  // 0, or the error code of a failed job
    int32_t iRate;     // progress in percent
    int32_t iFinish;   // 1 when a check-only job has finished
};

struct DOWNLOAD_STAT_S {
    double dDlTotal;
    double dDlNow;
    uint32_t uiDownloadRate;
    uint32_t uiStat;
    char szUrl[256];  // non-empty once a cloud download has started in this run
    char szLocalFile[128];
};

// Download status codes as the progress code reads them.
inline constexpr uint32_t DOWNLOAD_STAT_RUNNING = 0;
inline constexpr uint32_t DOWNLOAD_STAT_PREPARED = 1;
inline constexpr uint32_t DOWNLOAD_STAT_TOO_SMALL = 2;
inline constexpr uint32_t DOWNLOAD_STAT_FAILED = 4;
inline constexpr uint32_t DOWNLOAD_STAT_UNREADABLE = 5;

inline constexpr unsigned COM_RATE_FAILED = 101;

// Zeroes the job status and the download status (start of every run).
void COM_ResetStatus();

// A non-zero error code is stored alone; with 0 the rate and the finished flag are taken.
void UPDATE_SetStatus(int errCode, int rate, int finish);
// A copy of the job status, taken under the status mutex (the watch loop).
UPDATE_STATUS_S COM_GetStatus();

// Publishes a progress value in the progress file and in the job status.
void UPDATE_SetRate(unsigned percent);
// Publishes the failure value 101, then stores code as the job's error code.
void UPDATE_SetFail(int code);
// Folds the download status into a progress value.
void UPDATE_MixDownloadRate(unsigned* percent);
// Reads the download status file; a missing file reads as failed (status 4, rate 0).
void UPDATE_ReadDownloadStat(unsigned* rate, unsigned* status);

// Runs access with the download record while holding the status mutex. access must not
// publish progress or take the mutex again.
void COM_AccessDownloadStat(const std::function<void(DOWNLOAD_STAT_S&)>& access);

// While a program this process launched (the package's own update program) runs a pass for
// it, that program publishes its progress in the same progress file; this process's status
// stays where it was. The launch marks the time it runs, and the watch reads what that
// program publishes.
void COM_SetLaunchedRunning(bool running);
// True with the progress file's text while a launched program runs; false otherwise.
bool COM_ReadLaunchedProgress(std::string* text);
