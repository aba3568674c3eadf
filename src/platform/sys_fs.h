// File-system facts about a path.
#pragma once
#include <sys/vfs.h>

// statfs. On the simulated device, the device's /tmp is a RAM file system as on the
// recorder, whatever the host's /tmp is.
int SYS_Statfs(const char* path, struct statfs* info);
