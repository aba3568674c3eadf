// File-system facts about a path, and the one way a line is appended to a record file.
#pragma once
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <string_view>

// statfs. On the simulated device, the device's /tmp is a RAM file system as on the
// recorder, whatever the host's /tmp is.
[[nodiscard]] int SYS_Statfs(const char* path, struct statfs* info);

// Appends line and a newline to the file (made when missing, mode 0644) in one write, so
// records of several processes never interleave inside a line. False when the file cannot
// be opened or the write falls short. Header-only: the platform backends use it too.
inline bool SYS_AppendLine(const std::string& path, std::string_view line) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::string text(line);
    text.push_back('\n');
    const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    return written == static_cast<ssize_t>(text.size());
}
