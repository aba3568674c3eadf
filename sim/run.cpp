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
#include <fstream>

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

// The signals that end a run (a terminal's ^C and ^\\, a session's end, what a CI runner or
// Python's terminate() sends): devsim run hands them to the device's processes.
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t ForwardedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kForwarded) {
        sigaddset(&set, signal);
    }
    return set;
}

// The device's process group (as devsim run sees it), for the forwarding handler.
volatile sig_atomic_t g_deviceGroup = 0;
// The signal mask devsim run was started with: the command's own.
sigset_t g_startMask;

void Forward(int signal) {
    if (g_deviceGroup > 0) {
        kill(-static_cast<pid_t>(g_deviceGroup), signal);
    }
}

[[noreturn]] void Exec(const std::vector<std::string>& command) {
    // The command starts with the signals as they were before devsim run held them back.
    sigprocmask(SIG_SETMASK, &g_startMask, nullptr);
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
    // Gone with the process that started it: a device never outlives its run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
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
    // The device runs in a process group of its own, which gets the signals that end the run
    // (devsim run waits for it to end, and passes its status through). The signals are held
    // back until the handlers are in place, and stay held in the launcher and the device's
    // process 1, which must outlive the command; the command starts with them as they were.
    const sigset_t forwarded = ForwardedSet();
    sigprocmask(SIG_BLOCK, &forwarded, &g_startMask);
    pid_t launcher = fork();
    if (launcher < 0) {
        sigprocmask(SIG_SETMASK, &g_startMask, nullptr);
        return 1;
    }
    if (launcher == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The namespaces are entered in this child, so that devsim's own process stays where it was.
        if (!EnterProcessSpace()) {
            // No process space of its own: the device is this process group.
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
    setpgid(launcher, launcher);
    g_deviceGroup = launcher;
    struct sigaction forward {};
    forward.sa_handler = Forward;
    sigemptyset(&forward.sa_mask);
    for (int signal : kForwarded) {
        sigaction(signal, &forward, nullptr);
    }
    // A terminal's keys (^C, ^Z) and its input go to the device while it runs.
    const bool foreground = isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
    if (foreground) {
        tcsetpgrp(STDIN_FILENO, launcher);
    }
    sigprocmask(SIG_SETMASK, &g_startMask, nullptr);
    const int status = WaitFor(launcher);
    if (foreground) {
        // Taken back from the background: SIGTTOU would stop devsim here.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    }
    // For a watch beside the run: how the device's command ended.
    std::ofstream(root / "sim/run-status") << "exit status " << status << "\n";
    return status;
}
