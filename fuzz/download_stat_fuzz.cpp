// The download status file as the device's other software reads it, and the folding of
// what it holds into the published progress during a cloud download. The file lies in
// /tmp: whatever it holds, the reader takes it as the record it is, a fold must never
// publish a finished update (100 or more) for a job that is not at 100, and a failed
// download must publish the failure value. The first input byte is the job's progress
// value, the rest the file.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/progress.h"
#include "support/fuzz_support.h"
#include "transfer/download_stat.h"

namespace {

std::string Root() { return FUZZ_ScratchDir() + "/root"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    FUZZ_MakeDirs(Root() + "/tmp");
    FUZZ_SetSysroot(Root());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned percent = data[0] % 102;
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string statPath = Root() + "/tmp/download_stat.log";
    FUZZ_WriteFile(statPath, file);

    unsigned rate = 7;
    unsigned status = 9;
    UPDATE_ReadDownloadStat(&rate, &status);
    unsigned expectedStatus = 0;
    unsigned expectedRate = 0;
    (void)std::sscanf(file.c_str(), "Stat:%u,DownladRate:%u", &expectedStatus, &expectedRate);
    FUZZ_CHECK(status == expectedStatus && rate == expectedRate,
               "read " + std::to_string(status) + "/" + std::to_string(rate) + " from " + FUZZ_Show(file));

    COM_ResetStatus();
    COM_SetDownloadShare(status, rate);
    UPDATE_SetRate(percent);
    const std::string published = FUZZ_ReadFile(Root() + "/tmp/update_rate.log");
    const UPDATE_STATUS_S job = COM_GetStatus();
    const bool running = status == DOWNLOAD_STAT_RUNNING || status == DOWNLOAD_STAT_PREPARED;
    if (percent > 100) {
        FUZZ_CHECK(published == "101" && job.iErrCode == -1, "a failure stays a failure");
    } else if (!running) {
        // With the download's own status where it has one (too small, failed).
        const int code = status == DOWNLOAD_STAT_TOO_SMALL || status == DOWNLOAD_STAT_FAILED ? static_cast<int>(status) : -1;
        FUZZ_CHECK(published == "101" && job.iErrCode == code,
                   "a failed download fails the update: " + published + ", code " + std::to_string(job.iErrCode));
    } else {
        const unsigned value = static_cast<unsigned>(std::stoul(published));
        FUZZ_CHECK(job.iErrCode == 0 && job.iRate == static_cast<int>(value), "status record follows the file");
        FUZZ_CHECK(value <= 100, "published " + published + " for " + std::to_string(percent));
        FUZZ_CHECK(value < 100 || percent == 100, "published " + published + " (finished) for a job at " +
                                                      std::to_string(percent) + " with rate " + std::to_string(rate));
        if (rate <= 100) {
            FUZZ_CHECK(value == (percent + rate) / 2, "fold of " + std::to_string(percent) + " and " +
                                                          std::to_string(rate) + " gave " + published);
        }
    }
    COM_ResetStatus();
    return 0;
}
