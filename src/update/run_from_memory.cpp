#include "update/run_from_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "update/single_instance.h"

static constexpr char LOG_MODULE[] = "update_comm";

namespace {
constexpr size_t kCopyCommandLen = 512;
}  // namespace

int UPDATE_ReadExePath(char (&self)[UPDATE_EXE_PATH_LEN], const char* module) {
    const ssize_t length = SYS_ReadLink("/proc/self/exe", self, sizeof self);
    if (length < 0 || static_cast<size_t>(length) >= sizeof self) {
        LOG_BOTH_AS(module, "read update link failed, error: %s\n", std::strerror(length < 0 ? errno : ENAMETOOLONG));
        return -1;
    }
    self[length] = '\0';
    return 0;
}

int UPDATE_RunFromMemory(char** argv) {
    char self[UPDATE_EXE_PATH_LEN] = {};
    if (UPDATE_ReadExePath(self, LOG_MODULE) != 0) {
        return -1;
    }
    const std::string memupdate = SYS_Path("/tmp/memupdate");
    if (memupdate == self || SYS_Path("/tmp/busybox") == self) {
        return 0;
    }
    // The flash holding this file is about to be rewritten: continue from a copy in RAM.
    // cp writes into whatever stands at its destination: the name is cleared first, and the
    // copy runs only when it is root's alone.
    std::string why;
    if (!SYS_ClearScratchName(memupdate, &why)) {
        LOG_BOTH("cannot make %s: %s\n", memupdate.c_str(), SYS_LogText(why).c_str());
        return -1;
    }
    char command[kCopyCommandLen] = {};
    std::snprintf(command, sizeof command, "cp  -f %s %s", SYS_ShellQuote(self).c_str(),
                  SYS_ShellPath("/tmp/memupdate").c_str());
    int result = FUNC_System(command);
    if (result != 0) {
        LOG_ONLY("failed to exec cmd %s, iRet %d\n", SYS_LogText(command).c_str(), result);
        return result;
    }
    if (!SYS_AdoptProgramFile(memupdate, 0700, &why)) {
        LOG_BOTH("copy %s refused: %s\n", memupdate.c_str(), SYS_LogText(why).c_str());
        return -1;
    }
    std::fflush(nullptr);
    UPDATE_ShareUpdateLock(true);  // the copy in RAM goes on holding it
    (void)SYS_Exec(memupdate, argv);
    UPDATE_ShareUpdateLock(false);
    LOG_ONLY("failed to start progress %s \n", memupdate.c_str());
    return -1;
}
