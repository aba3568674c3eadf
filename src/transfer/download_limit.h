// How large a download may grow: no more than the device can hold. A package lands in /tmp,
// a RAM file system the running recorder shares, and no package can carry more than the
// device's flash takes: a server that announces (or sends) more ends the download before
// /tmp fills up.
#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <string>

// What /tmp keeps free beside a download, for the update's other scratch files and the
// recorder.
inline constexpr uint64_t XFER_TMP_MARGIN = 2 * 1024 * 1024;
// Beside the images a package holds its head and table, its update program and its custom
// package.
inline constexpr uint64_t XFER_PACKAGE_EXTRA = 8 * 1024 * 1024;

struct XFER_LIMIT_S {
    uint64_t ullBytes = 0;
    std::string strWhy;  // what sets it, for the line that refuses a download
};

// The free space of /tmp less XFER_TMP_MARGIN, and no more than every partition of the
// current profile's table (the whole chip's row left out) plus XFER_PACKAGE_EXTRA.
XFER_LIMIT_S XFER_DownloadLimit();

// For one download: takes the limit now (the earlier package is gone, the new file is
// empty) and tells libcurl to refuse a reply that announces more before its body.
void XFER_LimitDownload(CURL* handle);
// Whether the file may grow to bytes: false once past the limit, after a line that says so
// (the write then fails, and the download with it).
bool XFER_DownloadFits(uint64_t bytes);
// The line for a transfer libcurl refused for its announced size (CURLE_FILESIZE_EXCEEDED),
// before any of its body.
void XFER_SayDownloadTooLarge(CURLcode result);
