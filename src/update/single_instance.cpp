#include "update/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {
constexpr size_t kPidCommandLen = 256;
constexpr size_t kPidLineLen = 500;
constexpr char kLockFile[] = "/tmp/update.lock";
// Names the descriptor of the update lock for the relaunched copy an update starts.
constexpr char kLockVariable[] = "UPDATE_LOCK_FD";
// The descriptor that holds the lock in this process, or -1.
int g_lockFd = -1;

// The descriptor a starting update was handed, or -1.
int InheritedLock() {
    const char* text = SYS_GetEnv(kLockVariable);
    if (text == nullptr || *text < '0' || *text > '9') {
        return -1;
    }
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    return *end == '\0' && fd <= 65535 ? static_cast<int>(fd) : -1;
}

// pidof matches a program by the base name it was started as.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
}
}  // namespace

int FUNC_CountPid(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    const char* name = BaseName(path);
    char command[kPidCommandLen] = {};
    // The shell writes the scratch file into whatever lies at its name: the name is cleared
    // first (a FIFO there, which would hold the shell, is left alone and nothing is counted),
    // and the count is read only from a file the shell made root's alone.
    const std::string scratch = SYS_Path("/tmp/psResult");
    std::string why;
    if (!SYS_ClearScratchName(scratch, &why)) {
        LOG_ONLY("cannot make %s: %s\n", scratch.c_str(), SYS_LogText(why).c_str());
        return -1;
    }
    const int length = std::snprintf(command, sizeof command, "pidof %s > %s", SYS_ShellQuote(name).c_str(),
                                      SYS_ShellPath("/tmp/psResult").c_str());
    if (length < 0 || static_cast<size_t>(length) >= sizeof command) {
        // A cut line would leave a quote open or send the output to another file.
        LOG_ONLY("FUNC_CountPid(),name too long\n");
        return -1;
    }
    (void)FUNC_System(command);
    if (!SYS_AdoptProgramFile(scratch, 0600, &why)) {
        LOG_ONLY("%s refused: %s\n", scratch.c_str(), SYS_LogText(why).c_str());
        return -1;
    }

    char line[kPidLineLen] = {};
    {
        UniquePipe pipe = SYS_OpenPipe("cat " + SYS_ShellPath("/tmp/psResult"));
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
    LOG_ONLY("Runing %s count is: %d\n", SYS_LogText(name).c_str(), count);
    (void)FUNC_System("rm -rf " + SYS_ShellPath("/tmp/psResult"));
    return count;
}

UPDATE_LOCK_E UPDATE_HoldUpdateLock() {
    const std::string path = SYS_Path(kLockFile);
    int fd = -1;
    switch (SYS_HoldLock(path.c_str(), InheritedLock(), &fd)) {
    case SYS_LOCK_HELD:
        g_lockFd = fd;
        (void)SYS_SetEnv(kLockVariable, std::to_string(fd));
        return UPDATE_LOCK_HELD;
    case SYS_LOCK_BUSY:
        return UPDATE_LOCK_BUSY;
    case SYS_LOCK_FAILED:
        break;
    }
    CON_ONLY("update lock %s cannot be taken: %s\n", path.c_str(), std::strerror(errno));
    return UPDATE_LOCK_FAILED;
}

void UPDATE_ShareUpdateLock(bool shared) {
    if (g_lockFd >= 0) {
        (void)SYS_SetInheritable(g_lockFd, shared);
    }
}
