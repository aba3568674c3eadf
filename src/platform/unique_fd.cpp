/*
 * Closes the descriptor already held before storing the new one; negative means none.
 */
#include "platform/unique_fd.h"

#include "platform/sys_mtd.h"

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        SYS_Close(fd_);
    }
    fd_ = fd;
}
