#include "platform/sys_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys_path.h"

extern char** environ;

namespace {
const char* g_shell = "/bin/sh";

// Starts path with argv; *startError receives why the program could not start. The child
// reports a failed exec through a close-on-exec pipe, which works whether vfork borrows our
// memory or (as under qemu-user, which turns vfork into fork) the child has its own copy;
// posix_spawn's report needs the shared memory and says "started" in the second case.
pid_t SpawnReported(const char* path, char* const argv[], int* startError, int errorsFd = -1) {
    *startError = 0;
    // The child tells why the program could not start through this pipe; a started
    // program closes it unseen (close-on-exec).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = vfork();
    if (pid == 0) {
        if (errorsFd >= 0 && dup2(errorsFd, STDERR_FILENO) < 0) {
            _exit(1);
        }
        execve(path, argv, environ);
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

namespace {

constexpr size_t kErrorsKept = 64 * 1024;

// The shell on command and waits for it. With errors, its standard error goes to a pipe
// whose text (up to kErrorsKept bytes; the rest is read and dropped) lands there.
int RunShell(const char* command, std::string* errors) {
    if (command == nullptr) {
        return -1;
    }
    int pipeFds[2] = {-1, -1};
    if (errors != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    char arg0[] = "sh";
    char arg1[] = "-c";
    char* argv[] = {arg0, arg1, const_cast<char*>(command), nullptr};
    int startError = 0;
    const pid_t pid = SpawnReported(g_shell, argv, &startError, pipeFds[1]);
    if (errors != nullptr) {
        // Only the child holds the writing end now: the pipe ends when the shell and what it
        // started are done with it.
        close(pipeFds[1]);
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            errors->append(buffer, std::min(static_cast<size_t>(got), kErrorsKept - std::min(kErrorsKept, errors->size())));
        }
        close(pipeFds[0]);
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0 || startError != 0) {
        return -1;
    }
    return SYS_MapShellStatus(status);
}

}  // namespace

int FUNC_System(const char* command) { return RunShell(command, nullptr); }

int SYS_SystemErrors(const std::string& command, std::string* errors) {
    errors->clear();
    return RunShell(command.c_str(), errors);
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

UniquePipe SYS_OpenPipe(const std::string& command) { return UniquePipe(popen(command.c_str(), "r")); }

int SYS_Exec(const std::string& path, char* const argv[]) { return execv(path.c_str(), argv); }

const char* SYS_GetEnv(const char* name) { return std::getenv(name); }

int SYS_SetEnv(const char* name, const std::string& value) { return setenv(name, value.c_str(), 1); }

pid_t SYS_SpawnDirect(char* const argv[], int* startError) { return SpawnReported(argv[0], argv, startError); }

pid_t SYS_WaitChild(pid_t pid, int* status) {
    pid_t done;
    do {
        done = waitpid(pid, status, WUNTRACED | WCONTINUED);
    } while (done < 0 && errno == EINTR);
    return done;
}
