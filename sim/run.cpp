#include "run.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "backend/power_cut.h"
#include "device_root.h"

namespace fs = std::filesystem;

namespace {

int StatusToExit(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 1;
}

[[noreturn]] void Exec(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "devsim: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// The device's own process space: pidof then sees only the device's processes, and
// whatever the command leaves running ends with it.
bool EnterProcessSpace() {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        return false;
    }
    return true;
}

int WaitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 1;
        }
    }
    return StatusToExit(status);
}

// A power cut of the simulated flash: process 1 ends, and with it every process of the
// device, at once, as the kernel ends a process space whose first process has gone.
void PowerGone(int) { _exit(128 + SIGKILL); }

[[noreturn]] void RunAsDeviceInit(const fs::path& root, const std::vector<std::string>& command) {
    // Process 1 of the device: a private /proc, then the command as its child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::fprintf(stderr, "devsim: cannot mount the device's /proc: %s\n", std::strerror(errno));
    }
    struct sigaction power {};
    power.sa_handler = PowerGone;
    sigaction(SIGUSR1, &power, nullptr);
    simdev::RecordDeviceProcessSpace(root.string());
    pid_t worker = fork();
    if (worker < 0) {
        _exit(1);
    }
    if (worker == 0) {
        Exec(command);
    }
    int result = 1;
    for (;;) {
        int status = 0;
        pid_t done = wait(&status);
        if (done == worker) {
            result = StatusToExit(status);
            break;
        }
        if (done < 0 && errno != EINTR) {
            break;
        }
    }
    _exit(result);
}

}  // namespace

int SIM_Run(const std::string& rootText, const std::vector<std::string>& command) {
    if (command.empty()) {
        std::fprintf(stderr, "devsim: run needs a command\n");
        return 2;
    }
    std::string rootPath;
    if (!SIM_DeviceRoot(rootText, &rootPath)) {
        return SIM_EXIT_NOT_A_DEVICE;
    }
    const fs::path root = rootPath;
    setenv("UPDATE_SYSROOT", root.c_str(), 1);
    std::string path = (root / "bin").string();
    if (const char* old = std::getenv("PATH")) {
        path += ":";
        path += old;
    }
    setenv("PATH", path.c_str(), 1);

    std::fflush(nullptr);
    // The namespaces are entered in a child, so that devsim's own process stays where it was.
    pid_t launcher = fork();
    if (launcher < 0) {
        return 1;
    }
    if (launcher == 0) {
        if (!EnterProcessSpace()) {
            // No process space of its own: the device is this process group.
            setpgid(0, 0);
            simdev::RecordDeviceProcessGroup(root.string(), getpid());
            Exec(command);
        }
        pid_t init = fork();
        if (init < 0) {
            _exit(1);
        }
        if (init == 0) {
            RunAsDeviceInit(root, command);
        }
        _exit(WaitFor(init));
    }
    return WaitFor(launcher);
}
