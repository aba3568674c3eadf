// HTTP download of the cloud transfer kind into /tmp/Program.bin (libcurl), resumed
// within the run when the transfer stalls, with its state in /tmp/download_stat.log.
//
// The download record (download_stat.h) is reached under the status mutex; every write of
// the status file after the first one also publishes progress, folded with the download's
// status and rate.
#pragma once
#include <curl/curl.h>

#include <cstddef>

#include "transfer/download_stat.h"

inline constexpr double DOWNLOAD_MIN_SIZE = 10240;     // a smaller package is an error page
inline constexpr unsigned DOWNLOAD_STALL_SECONDS = 30;  // below 1 byte per second this long
inline constexpr long DOWNLOAD_MAX_REDIRECTS = 3;

// 0 when the package is in place (also when it was already there), 2 when the file is
// too small, 4 when the transfer failed, -1 when the status or destination file cannot
// be prepared.
[[nodiscard]] int UPDATE_HttpDownload(const char* url);
// The transfer of the record's URL into its local file; results as UPDATE_HttpDownload.
[[nodiscard]] int UPDATE_CurlDownload();
// libcurl write callback; stream is the destination file. Returns the items written.
size_t UPDATE_CurlWrite(char* data, size_t size, size_t count, void* stream);
// libcurl transfer-information callback: records the download's totals under the status
// mutex, then writes the status file. Always 0 (the transfer goes on).
int UPDATE_CurlProgress(void* clientData, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow);
// Whether the last download of this process was put together from more than one request
// (a resumed one appended to what came before): its bytes are then held to the package
// checksum even where a forced request would skip it.
bool XFER_DownloadWasResumed();
// How long a transfer may stay below 1 byte per second: 30 seconds, divided by the
// simulated device's speed-up (never below 1 second).
unsigned XFER_StallSeconds();
