// A live view of an update running on a simulated device.
#pragma once
#include <string>

struct SimWatchOptions {
    unsigned timeoutSeconds = 0;  // 0: wait as long as it takes
    unsigned intervalMs = 100;    // how often the device's files are read
    bool quiet = false;           // the verdict alone, no progress
};

// Follows the update that writes to the device's log after the watch starts: a progress
// bar from tmp/update_rate.log, the download share from tmp/download_stat.log while a
// download runs, the current step from var/log/update.log, then the result. On a
// terminal the bar is redrawn in place; otherwise a line is printed whenever something
// changed. 0 when the update succeeded, 1 when it failed or the time ran out.
int SIM_Watch(const std::string& root, const SimWatchOptions& options);
