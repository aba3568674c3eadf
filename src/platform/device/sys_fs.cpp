/*
 * Hands the query straight to the system's statfs, errno included.
 */
#include "platform/sys_fs.h"

int SYS_Statfs(const char* path, struct statfs* info) { return statfs(path, info); }
