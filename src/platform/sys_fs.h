// File-system facts about a path, and the one way a line is appended to a record file.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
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

// Scratch files in a shared RAM folder (/tmp): anything may lie at such a name beforehand,
// a leftover, a FIFO, or a link planted to send a write elsewhere.

// Opens path for writing as a file of this program's own: flags are O_WRONLY or O_RDWR with
// O_TRUNC, O_SYNC as wanted; created with mode when missing; never through a symbolic link
// (a link at the name is removed and the file made anew); never waiting on a FIFO; kept only
// when it is a regular file (else invalid, errno EINVAL). Close-on-exec.
[[nodiscard]] UniqueFd SYS_CreateScratch(const char* path, int flags, mode_t mode);

// Removes a symbolic link at path, never what it points to: for a name a shell command is
// about to write, so that the command makes a file of its own there. False when a link is
// left (it could not be removed).
bool SYS_RemoveLink(const std::string& path);

// Replaces the content of path by text through a new file renamed into place: readers see
// the old text or the new one, never an empty or partial file, and a link at the name is
// replaced, not followed. False, with the old content kept, when the new file cannot be
// made or written (a full file system).
bool SYS_ReplaceFileText(const std::string& path, std::string_view text, mode_t mode);

enum SYS_LOCK_E {
    SYS_LOCK_HELD = 0,  // this process holds the lock
    SYS_LOCK_BUSY,      // another open file holds it
    SYS_LOCK_FAILED,    // the lock file cannot be used (errno says why)
};

// Takes an exclusive advisory lock (flock) on the file at path. The file is this user's
// own, mode 0600 with one name: whatever else stands at path (a FIFO, a folder, a link, a
// file of another user or one others could open and lock) is removed and the file made
// anew. The descriptor stays open for the life of the process, close-on-exec: it is handed
// on only where SYS_SetInheritable allows it for one start, and a program started with it
// shares the open file and with it the lock, which is released only when the last holder
// ends. inherited, when not -1, is a descriptor handed down by the process that started
// this one: it is used only when it is that very file (same device and inode). *fd
// receives the descriptor that holds the lock.
SYS_LOCK_E SYS_HoldLock(const char* path, int inherited, int* fd);
// Whether fd is kept by the programs this process starts (false: close-on-exec).
bool SYS_SetInheritable(int fd, bool inheritable);

