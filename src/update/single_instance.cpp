#include "update/single_instance.h"

#include <cstdio>
#include <string>

#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {
constexpr size_t kPidCommandLen = 256;
constexpr size_t kPidLineLen = 500;
}  // namespace

int FUNC_CountPid(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    char command[kPidCommandLen] = {};
    std::snprintf(command, sizeof command, "pidof %s > %s", SYS_ShellQuote(name).c_str(),
                  SYS_ShellPath("/tmp/psResult").c_str());
    (void)FUNC_System(command);

    char line[kPidLineLen] = {};
    {
        UniquePipe pipe(popen(("cat " + SYS_ShellPath("/tmp/psResult")).c_str(), "r"));
        if (!pipe) {
            LOG_ONLY("FUNC_CountPid(),open pipeline err\n");
            return -1;
        }
        if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
            LOG_ONLY("fgets psResult file failed\n");
            return -1;
        }
    }
    // pidof separates the numbers with single spaces.
    int count = line[0] != '\0' ? 1 : 0;
    for (const char* p = line; *p != '\0'; ++p) {
        count += *p == ' ' ? 1 : 0;
    }
    LOG_ONLY("Runing %s count is: %d\n", name, count);
    (void)FUNC_System("rm -rf " + SYS_ShellPath("/tmp/psResult"));
    return count;
}
