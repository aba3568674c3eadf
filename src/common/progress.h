// Job status and the progress file read by the device's other software, with the download's
// share of the progress while a cloud download runs.
//
// One mutex, the status mutex, guards the job status, the download's share and the download
// record of the HTTP download (transfer/download_stat.h). It is taken for each access and
// never held while another lock is taken or while a file is written.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct UPDATE_STATUS_S {
    int32_t iErrCode;  // 0, or the error code of a failed job
    int32_t iRate;     // progress in percent
    int32_t iFinish;   // 1 when a check-only job has finished
};

// Download status codes, as the download status file and the progress fold give them.
inline constexpr uint32_t DOWNLOAD_STAT_RUNNING = 0;
inline constexpr uint32_t DOWNLOAD_STAT_PREPARED = 1;
inline constexpr uint32_t DOWNLOAD_STAT_TOO_SMALL = 2;
inline constexpr uint32_t DOWNLOAD_STAT_FAILED = 4;
inline constexpr uint32_t DOWNLOAD_STAT_UNREADABLE = 5;

inline constexpr unsigned COM_RATE_FAILED = 101;

// Zeroes the job status and ends the download's share (start of every run).
void COM_ResetStatus();
// Runs access while holding the status mutex. access must not publish progress or take
// the mutex again.
void COM_WithStatusMutex(const std::function<void()>& access);

// A non-zero error code is stored alone; with 0 the rate and the finished flag are taken.
void UPDATE_SetStatus(int errCode, int rate, int finish);
// A copy of the job status, taken under the status mutex (the watch loop).
UPDATE_STATUS_S COM_GetStatus();

// Publishes a progress value in the progress file and in the job status.
void UPDATE_SetRate(unsigned percent);
// Publishes the failure value 101, then stores code as the job's error code.
void UPDATE_SetFail(int code);
// The download's share of the progress: from the first call of a run on (a cloud download
// has started), every progress value of 100 or less is folded with the download status and
// rate given last. The download gives them each time it writes its status file.
void COM_SetDownloadShare(uint32_t status, uint32_t rate);
// Folds the download's share into a progress value: the mean of the two while the download
// runs or has ended well; else "Download failed err is[%u]" with its status, the package
// and the status file removed, 101, and *failure (when given) the job's error code for it
// (2 and 4 as they are, -1 for any other status).
void UPDATE_MixDownloadRate(unsigned* percent, int* failure = nullptr);

// While a program this process launched (the package's own update program) runs a pass for
// it, that program publishes its progress in the same progress file; this process's status
// stays where it was. The launch marks the time it runs, and the watch reads what that
// program publishes.
void COM_SetLaunchedRunning(bool running);
// True with the progress file's text while a launched program runs; false otherwise.
bool COM_ReadLaunchedProgress(std::string* text);
