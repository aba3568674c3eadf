// Files, folders and the facts about them: the one way the layers above reach the file
// system (stat, remove, rename, link, streams, whole-file reads), and the one way a line is
// appended to a record file.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

// stat (a link is followed) and lstat (a link is not): what the system calls return, with
// errno set on failure.
[[nodiscard]] int SYS_Stat(const std::string& path, struct stat* status);
[[nodiscard]] int SYS_Lstat(const std::string& path, struct stat* status);
// Whether something stands at path (a link to nothing counts as nothing).
[[nodiscard]] bool SYS_Exists(const std::string& path);
// Whether this process may execute the file at path (access X_OK); errno says why not.
[[nodiscard]] bool SYS_MayExecute(const std::string& path);

// unlink, rename and link: 0, or -1 with errno set.
int SYS_Unlink(const std::string& path);
int SYS_Rename(const std::string& from, const std::string& to);
int SYS_Link(const std::string& existing, const std::string& name);
// chmod: 0, or -1 with errno set.
int SYS_SetMode(const std::string& path, mode_t mode);
// Removes what stands at path, a folder with everything in it; a link is removed, never
// followed. True when nothing stands there any more (also when nothing stood there); false
// with *why (when given) otherwise.
bool SYS_RemoveTree(const std::string& path, std::string* why = nullptr);
// Makes a new folder of this user's alone from pattern, whose last six characters are
// "XXXXXX" and are replaced by the name made (mkdtemp). False with errno set.
[[nodiscard]] bool SYS_MakeTempFolder(std::string* pattern);
// readlink: the target of the link at path into buffer (not terminated), at most size
// bytes; its length (size: it may have been cut), or -1 with errno set.
[[nodiscard]] ssize_t SYS_ReadLink(const char* path, char* buffer, size_t size);

// The names in the folder at path (not "." and ".."), in no particular order. False with
// *why when the folder cannot be read (what was read before stays in *names).
bool SYS_ListFolder(const std::string& path, std::vector<std::string>* names, std::string* why);

// A stream on the file at path (fopen modes); empty with errno set when it cannot be opened.
[[nodiscard]] UniqueFile SYS_OpenStream(const std::string& path, const char* mode);
// A stream on an open descriptor, which it then owns (fdopen); empty, with the descriptor
// closed, when no stream can be made.
[[nodiscard]] UniqueFile SYS_StreamOf(UniqueFd fd, const char* mode);
// Reads the descriptor's bytes from where it stands up to its end, at most limit bytes, into
// *text (replaced). False on a read error (*text holds what came before it).
bool SYS_ReadAll(int fd, size_t limit, std::string* text);

// Cuts the open file to length bytes (ftruncate): 0, or -1 with errno set.
int SYS_Truncate(int fd, uint64_t length);
// Tells the system that the file will be read in order from offset on (a hint: nothing
// fails when it is not taken).
void SYS_AdviseSequential(int fd, uint64_t offset);
// Takes and releases an exclusive advisory lock (flock) on the whole open file; taking it
// waits for another holder. 0, or -1 with errno set.
int SYS_LockWhole(int fd);
int SYS_UnlockWhole(int fd);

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

// New files and folders of this process, and of every program it starts, are writable by
// their owner alone (umask 022). Files that must be private besides get their own modes.
void SYS_RestrictNewFiles();

// Scratch files in a shared RAM folder (/tmp): anything may lie at such a name beforehand,
// a leftover, another user's file, a FIFO, or a link planted to send a write elsewhere.

// Frees path for a file of this program's own: a file or a link there is removed (a link
// is never followed). A FIFO, a device node, a socket or a folder is refused and left
// alone, never opened (an open can wait for ever or act on a device). True when nothing
// stands at the name any more; false with *why saying what is in the way.
bool SYS_ClearScratchName(const std::string& path, std::string* why);

// Makes path anew as a file of this program's own and opens it: whatever stood at the name
// is cleared first (SYS_ClearScratchName), then the file is created exclusively, never
// through a link; group and others never get write permission, whatever mode asks. flags
// are O_WRONLY or O_RDWR, with O_SYNC as wanted. Close-on-exec. Invalid, with *why (when
// given) and errno set, when the name cannot be cleared or the file not made; errno is
// EEXIST when something stands at the name that is not cleared away.
[[nodiscard]] UniqueFd SYS_CreateScratch(const char* path, int flags, mode_t mode, std::string* why = nullptr);

// Opens the scratch file this program made at path earlier (for a file written again and
// again, whose readers keep it open): used when it is still this program's own file,
// otherwise made anew with SYS_CreateScratch.
[[nodiscard]] UniqueFd SYS_ReopenScratch(const char* path, int flags, mode_t mode, std::string* why = nullptr);

enum SYS_NAMES_E {
    SYS_ONE_NAME,   // the file must have one name: a second one could be written through
    SYS_ANY_NAMES,  // more names are fine (the update's own hard link of its package)
};

// Whether the file open at fd, found at path, is one no one else can change: a regular
// file owned by this user, not writable by group or others, with one name where names asks
// for it, in a folder where no one else can rename or replace it (one not writable by
// others, or a sticky one of this user or root). A file that a program of the update made
// is checked so before it is read, run or written to flash. False with *why.
bool SYS_CheckOwnFile(int fd, const std::string& path, SYS_NAMES_E names, std::string* why);
// Opens path read-only (no link followed, no wait) and checks it as SYS_CheckOwnFile does.
[[nodiscard]] UniqueFd SYS_OpenOwnFile(const std::string& path, SYS_NAMES_E names, std::string* why);
// The same file: fd and path (not followed when a link) name one inode.
bool SYS_SameFile(int fd, const std::string& path);

// A file that a program of this run made at path (cp, tftp, a shell redirection), taken
// for use: checked as SYS_CheckOwnFile does (one name), given mode, and noted as this
// run's. False with *why: such a file is never read, run or written to flash.
bool SYS_AdoptProgramFile(const std::string& path, mode_t mode, std::string* why);
// Whether the file at path is one this process made (SYS_CreateScratch) or adopted
// (SYS_AdoptProgramFile), and still one no one else can change.
bool SYS_IsFileOfThisRun(const std::string& path);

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

