// File-system facts about a path, and the one way a line is appended to a record file.
#pragma once
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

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

// Opens a file read-only without waiting for a writer or a device (a FIFO in place of a
// file would hold open() for ever) and keeps it only when it is a regular file. An
// invalid descriptor otherwise, with errno set (EISDIR for a directory, EINVAL for any
// other non-regular file) and *notRegular telling such a refusal from a failed open.
[[nodiscard]] UniqueFd SYS_OpenRegularFile(const char* path, bool* notRegular);

// Writes all length bytes to fd, going on after a short write or an interrupted one. false
// with errno set when a write fails.
[[nodiscard]] bool SYS_WriteAll(int fd, const void* data, size_t length);
