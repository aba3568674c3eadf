#include "transfer/download_limit.h"

#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/profile.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// The limit of the download that runs (one at a time, in the thread that runs it).
std::mutex g_limitMutex;
XFER_LIMIT_S g_limit;
std::atomic<bool> g_cutSaid{false};

uint64_t FlashOfProfile() {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    uint64_t total = 0;
    if (profile != nullptr && profile->pstPartTable != nullptr) {
        for (unsigned row = 1; row < PARTITION_ROWS; ++row) {
            total += profile->pstPartTable[row].ulSize;
        }
    }
    return total;
}

std::string Mib(uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

XFER_LIMIT_S Current() {
    std::lock_guard<std::mutex> lock(g_limitMutex);
    return g_limit;
}

}  // namespace

XFER_LIMIT_S XFER_DownloadLimit() {
    XFER_LIMIT_S limit;
    const uint64_t flash = FlashOfProfile();
    if (flash != 0) {
        limit.ullBytes = flash + XFER_PACKAGE_EXTRA;
        limit.strWhy = "the partitions of this device take " + Mib(flash) + ", a package " + Mib(XFER_PACKAGE_EXTRA) +
                       " more";
    }
    struct statfs tmp {};
    const std::string folder = SYS_Path("/tmp");
    if (SYS_Statfs(folder.c_str(), &tmp) == 0) {
        const uint64_t free = static_cast<uint64_t>(tmp.f_bavail) * static_cast<uint64_t>(tmp.f_bsize);
        const uint64_t usable = free > XFER_TMP_MARGIN ? free - XFER_TMP_MARGIN : 0;
        if (limit.ullBytes == 0 || usable < limit.ullBytes) {
            limit.ullBytes = usable;
            limit.strWhy = folder + " has " + std::to_string(free) + " bytes free, " + Mib(XFER_TMP_MARGIN) +
                           " of them kept";
        }
    }
    return limit;
}

void XFER_LimitDownload(CURL* handle) {
    const XFER_LIMIT_S limit = XFER_DownloadLimit();
    {
        std::lock_guard<std::mutex> lock(g_limitMutex);
        g_limit = limit;
    }
    g_cutSaid = false;
    if (limit.ullBytes != 0) {
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit.ullBytes));
    }
}

bool XFER_DownloadFits(uint64_t bytes) {
    const XFER_LIMIT_S limit = Current();
    if (limit.ullBytes == 0 || bytes <= limit.ullBytes) {
        return true;
    }
    if (!g_cutSaid.exchange(true)) {
        LOG_BOTH("download stopped: more than the %llu bytes this device can take (%s)\n",
                 static_cast<unsigned long long>(limit.ullBytes), limit.strWhy.c_str());
    }
    return false;
}

void XFER_SayDownloadTooLarge(CURLcode result) {
    if (result != CURLE_FILESIZE_EXCEEDED) {
        return;
    }
    const XFER_LIMIT_S limit = Current();
    LOG_BOTH("download refused: the server announces more than the %llu bytes this device can take (%s)\n",
             static_cast<unsigned long long>(limit.ullBytes), limit.strWhy.c_str());
}
