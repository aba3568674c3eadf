// The HTTP download's status record: libcurl's progress figures (the server's announced
// length and the bytes received, both outside input) become a rate, the record is written
// to /tmp/download_stat.log over whatever that file held, and read back. Input: the announced
// length and the received count (8 bytes each, little endian, signed as libcurl has them),
// a status byte, then the file's earlier content.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/progress.h"
#include "support/fuzz_support.h"
#include "transfer/download_stat.h"
#include "transfer/http_download.h"

namespace {

std::string Root() { return FUZZ_ScratchDir() + "/root"; }

int64_t Le64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return static_cast<int64_t>(value);
}

// The rate in whole percent, from the exact quotient: 0 without a total, never above 100.
unsigned ReferenceRate(int64_t total, int64_t now) {
    if (total <= 0 || now <= 0) {
        return 0;
    }
    if (now >= total) {
        return 100;
    }
    // floor(now * 100 / total) without a wider integer (none on 32-bit ARM): add now a
    // hundred times, taking total out whenever the sum reaches it. Both are below 2^63, so
    // the sum never passes 2^64.
    const uint64_t divisor = static_cast<uint64_t>(total);
    const uint64_t step = static_cast<uint64_t>(now);
    uint64_t sum = 0;
    unsigned percent = 0;
    for (int i = 0; i < 100; ++i) {
        sum += step;
        if (sum >= divisor) {
            sum -= divisor;
            ++percent;
        }
    }
    return percent;
}

std::string Record(unsigned status, unsigned rate) {
    return "Stat:" + std::to_string(status) + ",DownladRate:" + std::to_string(rate);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    FUZZ_MakeDirs(Root() + "/tmp");
    FUZZ_SetSysroot(Root());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 17) {
        return 0;
    }
    const int64_t total = Le64(data);
    const int64_t now = Le64(data + 8);
    const uint8_t statusByte = data[16];
    const std::string earlier(reinterpret_cast<const char*>(data + 17), size - 17);
    const std::string statPath = Root() + "/tmp/download_stat.log";
    const std::string ratePath = Root() + "/tmp/update_rate.log";

    // The first record of a download replaces whatever the file held.
    FUZZ_WriteFile(statPath, earlier);
    COM_ResetStatus();
    FUZZ_CHECK(UPDATE_InitDownloadStat() == 0, "first record not written");
    FUZZ_CHECK(FUZZ_ReadFile(statPath) == Record(DOWNLOAD_STAT_PREPARED, 0),
               "first record over " + FUZZ_Show(earlier) + " reads " + FUZZ_Show(FUZZ_ReadFile(statPath)));

    // A progress call of libcurl: the record holds the rate, the file says so exactly, and the
    // published progress is the fold of 0 with it (the download has started).
    XFER_AccessDownloadStat([](DOWNLOAD_STAT_S& record) {
        std::snprintf(record.szUrl, sizeof record.szUrl, "http://127.0.0.1/p");
    });
    FUZZ_WriteFile(statPath, earlier);
    FUZZ_CHECK(UPDATE_CurlProgress(nullptr, total, now, 0, 0) == 0, "progress call refused");
    unsigned recorded = 0;
    XFER_AccessDownloadStat([&](DOWNLOAD_STAT_S& record) { recorded = record.uiDownloadRate; });
    const unsigned expected = ReferenceRate(total, now);
    // Past 2^40 bytes the quotient goes through a double: one percent of rounding either way is allowed.
    const bool huge = total > (int64_t{1} << 40);
    FUZZ_CHECK(recorded == expected || (huge && recorded + 1 == expected) || (huge && recorded == expected + 1 && recorded <= 100),
               "rate " + std::to_string(recorded) + " for " + std::to_string(now) + " of " + std::to_string(total) +
                   ", expected " + std::to_string(expected));
    FUZZ_CHECK(FUZZ_ReadFile(statPath) == Record(DOWNLOAD_STAT_RUNNING, recorded),
               "file reads " + FUZZ_Show(FUZZ_ReadFile(statPath)));
    unsigned rate = 1000;
    unsigned status = 1000;
    UPDATE_ReadDownloadStat(&rate, &status);
    FUZZ_CHECK(rate == recorded && status == DOWNLOAD_STAT_RUNNING, "read back another record");
    FUZZ_CHECK(FUZZ_ReadFile(ratePath) == std::to_string(recorded / 2),
               "published " + FUZZ_Show(FUZZ_ReadFile(ratePath)) + " for rate " + std::to_string(recorded));

    // Any status the downloader ends with is written as it is; only running and prepared
    // keep the update going, every other one publishes the failure value.
    const unsigned endStatus = statusByte % 8;
    XFER_AccessDownloadStat([&](DOWNLOAD_STAT_S& record) { record.uiStat = endStatus; });
    FUZZ_CHECK(UPDATE_WriteDownloadStat() == 0, "record not written");
    const bool going = endStatus == DOWNLOAD_STAT_RUNNING || endStatus == DOWNLOAD_STAT_PREPARED;
    if (going) {
        FUZZ_CHECK(FUZZ_ReadFile(statPath) == Record(endStatus, recorded), "end record reads wrong");
        FUZZ_CHECK(FUZZ_ReadFile(ratePath) == std::to_string(recorded / 2), "end progress wrong");
        FUZZ_CHECK(COM_GetStatus().iErrCode == 0, "a running download failed the job");
    } else {
        // The failed download's files are removed, and the job fails, with the download's
        // own status where it has one (too small, failed).
        FUZZ_CHECK(FUZZ_ReadFile(ratePath) == "101", "failed download published " + FUZZ_Show(FUZZ_ReadFile(ratePath)));
        const int code = endStatus == DOWNLOAD_STAT_TOO_SMALL || endStatus == DOWNLOAD_STAT_FAILED
                             ? static_cast<int>(endStatus)
                             : -1;
        FUZZ_CHECK(COM_GetStatus().iErrCode == code, "failed download left the job going");
    }
    COM_ResetStatus();
    return 0;
}
