// The kernel's ioctl as both platform backends pass it on (the recorder's for every
// descriptor, the simulated device's for whatever it does not emulate).
#pragma once
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>

inline int SYS_PlainIoctl(int fd, unsigned long request, void* argument) {
    int answer = ioctl(fd, request, argument);
    if (answer < 0 && errno == ENOSYS) {
        // qemu-user answers a request it does not know with ENOSYS even on a file that is no
        // device at all; the kernel says ENOTTY there, and callers rely on that.
        struct stat status {};
        if (fstat(fd, &status) == 0 && !S_ISCHR(status.st_mode)) {
            errno = ENOTTY;
        }
    }
    return answer;
}
