#include "platform/unique_fd.h"

#include <sys/mman.h>

#include "platform/sys_mtd.h"

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        SYS_Close(fd_);
    }
    fd_ = fd;
}

void UniqueFile::reset(FILE* file) {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = file;
}

UniquePipe::~UniquePipe() {
    if (pipe_ != nullptr) {
        pclose(pipe_);
    }
}

UniqueMapping::~UniqueMapping() {
    if (data_ != nullptr) {
        munmap(const_cast<uint8_t*>(data_), size_);
    }
}
