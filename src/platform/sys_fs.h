// File-system facts about a path.
#pragma once
#include <sys/vfs.h>

#include "platform/unique_fd.h"

// statfs. On the simulated device, the device's /tmp is a RAM file system as on the
// recorder, whatever the host's /tmp is.
int SYS_Statfs(const char* path, struct statfs* info);

// Opens a file read-only without waiting for a writer or a device (a FIFO in place of a
// file would hold open() for ever) and keeps it only when it is a regular file. An
// invalid descriptor otherwise, with errno set (EISDIR for a directory, EINVAL for any
// other non-regular file) and *notRegular telling such a refusal from a failed open.
UniqueFd SYS_OpenRegularFile(const char* path, bool* notRegular);
