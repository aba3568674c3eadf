// The recorder's side of the process services: real sleeps, real flushes, and the signal
// to process 1 (a build for the recorder or the test VM only).
#include "platform/sys_process.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

unsigned SYS_SimSpeedup() { return 1; }

void SYS_SleepMs(unsigned milliseconds) {
    struct timespec request {
        static_cast<time_t>(milliseconds / 1000U), static_cast<long>(milliseconds % 1000U) * 1000000L
    };
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

void SYS_Sleep(unsigned seconds) { SYS_SleepMs(seconds * 1000U); }

void SYS_Sync() { sync(); }

int SYS_SignalInit(int sig) { return kill(1, sig); }

void SYS_SimEvent(const std::string& line) { (void)line; }
