// The simulated device's side of the process services: inside a device root, sleeps are
// divided by UPDATE_SIM_SPEEDUP, the file systems are not flushed (the device lives on the
// host), and a signal to process 1 becomes a record. Outside a device root a host build
// sleeps and flushes like the device, and never signals process 1.
#include "platform/sys_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/sys_fs.h"
#include "platform/sys_path.h"
#include "sim_clock.h"

namespace {
simdev::SleepHook g_sleepHook = nullptr;
}  // namespace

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

namespace simdev {
void SetSleepHook(SleepHook hook) { g_sleepHook = hook; }
}  // namespace simdev

void SYS_SleepMs(unsigned milliseconds) {
    if (g_sleepHook != nullptr) {
        g_sleepHook(milliseconds);
        return;
    }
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
        // The local time as the device's log writes it, so a person can put the two side by side.
        char line[96];
        std::snprintf(line, sizeof line, "signal %d to process 1 at %s", sig, simdev::LocalTimeText().c_str());
        (void)SYS_AppendLine(SYS_Path("/sim/reboot.log"), line);
        std::snprintf(line, sizeof line, "reboot: signal %d to process 1", sig);
        (void)SYS_AppendLine(SYS_Path("/sim/events.log"), line);
        return 0;
    }
    // A host build is a developer's tool: it never asks the host's init to stop.
    (void)sig;
    errno = EPERM;
    return -1;
}

void SYS_SimEvent(const std::string& line) {
    if (SYS_HasRoot()) {
        (void)SYS_AppendLine(SYS_Path("/sim/events.log"), line);
    }
}
