#include "power_cut.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys_path.h"

namespace simdev {
namespace {

// A small decimal number in a file; 0 when absent or unreadable. *length: the bytes read.
unsigned long long ReadCount(int fd, ssize_t* length = nullptr) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (length != nullptr) {
        *length = n;
    }
    if (n <= 0) {
        return 0;
    }
    return std::strtoull(text, nullptr, 10);
}

unsigned long long ReadArmed(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    unsigned long long value = ReadCount(fd);
    close(fd);
    return value;
}

void Note(const std::string& line) {
    int fd = open(SYS_Path("/sim/events.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t written = write(fd, line.data(), line.size());
        (void)written;
        close(fd);
    }
}

std::string OwnProcessSpace() {
    char link[64] = {};
    ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

void WriteRecord(const std::string& root, const std::string& text) {
    const std::string path = root + "/sim/device-run";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t written = write(fd, text.data(), text.size());
        (void)written;
        close(fd);
    }
}

}  // namespace

void RecordDeviceProcessSpace(const std::string& root) {
    const std::string space = OwnProcessSpace();
    if (!space.empty() && getpid() == 1) {
        WriteRecord(root, "space " + space + "\n");
    }
}

void RecordDeviceProcessGroup(const std::string& root, pid_t group) {
    WriteRecord(root, "group " + std::to_string(group) + "\n");
}

bool CountFlashRequest(int* counter) {
    if (!SYS_HasRoot()) {
        return false;
    }
    // One lock over the count: the tool, its relaunched copy and the device programs are
    // separate processes that may all write flash.
    if (*counter < 0) {
        *counter = open(SYS_Path("/sim/flash-requests").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    const int fd = *counter;
    if (fd < 0) {
        return false;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    ssize_t before = 0;
    const unsigned long long count = ReadCount(fd, &before) + 1;
    char text[32];
    int length = std::snprintf(text, sizeof text, "%llu\n", count);
    // Written over the old count, which is never longer: a file cut to nothing and written
    // again is flushed to the disk on close by ext4, once per erase block and page here.
    ssize_t written = pwrite(fd, text, static_cast<size_t>(length), 0);
    if (written == length && before > length) {
        int cut = ftruncate(fd, length);
        (void)cut;
    }
    const std::string armed = SYS_Path("/sim/power-cut");
    const bool cut = ReadArmed(armed) == count;
    if (cut) {
        // Fires once: the device that comes back up runs without it.
        const std::string fired = SYS_Path("/sim/power-cut.done");
        if (rename(armed.c_str(), fired.c_str()) != 0) {
            unlink(armed.c_str());
        }
        Note("power cut at flash request " + std::to_string(count) + "\n");
    }
    (void)flock(fd, LOCK_UN);
    return cut;
}

uint64_t PartialWriteLength(uint64_t length, uint64_t page) {
    if (page == 0) {
        page = 1;
    }
    return length / 2 / page * page;
}

void PowerOff() {
    char text[96] = {};
    int fd = open(SYS_Path("/sim/device-run").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, text, sizeof text - 1);
        (void)n;
        close(fd);
    }
    char kind[16] = {};
    char value[64] = {};
    if (std::sscanf(text, "%15s %63s", kind, value) == 2) {
        const std::string space = OwnProcessSpace();
        if (std::strcmp(kind, "space") == 0 && !space.empty() && space == value) {
            // This process is in the device's own process space, whose process 1 is
            // devsim's: when it ends, the kernel ends every process of the device at once.
            kill(1, SIGUSR1);
        } else if (std::strcmp(kind, "group") == 0) {
            const pid_t group = static_cast<pid_t>(std::strtol(value, nullptr, 10));
            if (group > 1 && getpgrp() == group) {
                kill(-group, SIGKILL);
            }
        }
    }
    // Not started by devsim run (or the device is already going): this process at least.
    for (int wait = 0; wait < 200; ++wait) {
        usleep(10000);
    }
    raise(SIGKILL);
    _exit(137);
}

}  // namespace simdev
