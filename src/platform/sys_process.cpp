#include "platform/sys_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/sys_path.h"

extern char** environ;

namespace {
const char* g_shell = "/bin/sh";

void AppendRecord(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}
}  // namespace

int SYS_MapShellStatus(int status) {
    if (status < 0) {
        return -1;
    }
    if ((status & 0x7f) != 0) {
        return -1;
    }
    return (status >> 8) & 0xff;
}

void SYS_SetShell(const char* path) { g_shell = path; }

int FUNC_System(const char* command) {
    if (command == nullptr) {
        return -1;
    }
    char arg0[] = "sh";
    char arg1[] = "-c";
    char* argv[] = {arg0, arg1, const_cast<char*>(command), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, g_shell, nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        return -1;
    }
    return SYS_MapShellStatus(status);
}

namespace {
// Characters the shell never acts on: a word made only of these passes through unquoted,
// so logged command lines read as the device shows them.
bool ShellPlain(std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == ',' ||
                           c == '@' || c == '%';
        if (!plain) {
            return false;
        }
    }
    return true;
}
}  // namespace

std::string SYS_ShellQuote(std::string_view word) {
    if (ShellPlain(word)) {
        return std::string(word);
    }
    std::string quoted;
    quoted.reserve(word.size() + 2);
    quoted.push_back('\'');
    for (char c : word) {
        if (c == '\'') {
            quoted.append("'\\''");
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

std::string SYS_ShellPath(std::string_view devicePath) { return SYS_ShellQuote(SYS_Path(devicePath)); }

pid_t SYS_SpawnDirect(char* const argv[], int* startError) {
    *startError = 0;
    // The child tells why the program could not start through this pipe; a started
    // program closes it unseen (close-on-exec).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = vfork();
    if (pid == 0) {
        execve(argv[0], argv, environ);
        int error = errno;
        ssize_t written = write(report[1], &error, sizeof error);
        (void)written;
        _exit(1);
    }
    int spawnError = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        errno = spawnError;
        return pid;
    }
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        *startError = error;
    }
    return pid;
}

pid_t SYS_WaitChild(pid_t pid, int* status) {
    pid_t done;
    do {
        done = waitpid(pid, status, WUNTRACED | WCONTINUED);
    } while (done < 0 && errno == EINTR);
    return done;
}

unsigned SYS_SimSpeedup() {
    if (!SYS_HasRoot()) {
        return 1;
    }
    const char* env = std::getenv("UPDATE_SIM_SPEEDUP");
    if (env == nullptr || *env == '\0') {
        return 1;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(env, &end, 10);
    if (end == env || *end != '\0' || value == 0 || value > 1000000) {
        return 1;
    }
    return static_cast<unsigned>(value);
}

void SYS_SleepMs(unsigned milliseconds) {
    unsigned long long micro = static_cast<unsigned long long>(milliseconds) * 1000ULL / SYS_SimSpeedup();
    struct timespec request {
        static_cast<time_t>(micro / 1000000ULL), static_cast<long>((micro % 1000000ULL) * 1000ULL)
    };
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

void SYS_Sleep(unsigned seconds) { SYS_SleepMs(seconds * 1000U); }

void SYS_Sync() {
    if (SYS_HasRoot()) {
        return;
    }
    sync();
}

int SYS_SignalInit(int sig) {
    if (SYS_HasRoot()) {
        char line[96];
        std::snprintf(line, sizeof line, "signal %d to process 1 at %ld\n", sig,
                      static_cast<long>(std::time(nullptr)));
        AppendRecord(SYS_Path("/sim/reboot.log"), line);
        std::snprintf(line, sizeof line, "reboot: signal %d to process 1\n", sig);
        AppendRecord(SYS_Path("/sim/events.log"), line);
        return 0;
    }
#if defined(UPDATE_MAY_SIGNAL_INIT)
    return kill(1, sig);
#else
    // A host build is a developer's tool: it never asks the host's init to stop.
    errno = EPERM;
    return -1;
#endif
}

void SYS_SimEvent(const std::string& line) {
    if (SYS_HasRoot()) {
        AppendRecord(SYS_Path("/sim/events.log"), line + "\n");
    }
}
