// The download status file "/tmp/download_stat.log" of the HTTP download.
#pragma once

// Resets the download record (status 1) and writes its first status record: 0 or -1.
[[nodiscard]] int UPDATE_InitDownloadStat();
// Writes the record's status and rate to the status file under an exclusive flock, then
// publishes progress 0 (folded with the download rate): 0 or -1.
[[nodiscard]] int UPDATE_WriteDownloadStat();
