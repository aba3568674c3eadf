#include "platform/sys_mtd.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/sim_flash.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

int SYS_Open(const std::string& path, int flags, mode_t mode) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        return fd;
    }
    simdev::Detach(fd);  // a number left over from a descriptor closed behind our back
    if (simdev::Attach(fd, path, flags) < 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int SYS_Close(int fd) {
    simdev::Detach(fd);
    return close(fd);
}

ssize_t SYS_Read(int fd, void* buffer, size_t length) {
    ssize_t result = 0;
    if (simdev::Read(fd, buffer, length, &result)) {
        return result;
    }
    return read(fd, buffer, length);
}

ssize_t SYS_Write(int fd, const void* buffer, size_t length) {
    ssize_t result = 0;
    if (simdev::Write(fd, buffer, length, &result)) {
        return result;
    }
    return write(fd, buffer, length);
}

off_t SYS_Lseek(int fd, off_t offset, int whence) {
    off_t result = 0;
    if (simdev::Lseek(fd, offset, whence, &result)) {
        return result;
    }
    return lseek(fd, offset, whence);
}

int SYS_Ioctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    if (simdev::Ioctl(fd, request, argument, &result)) {
        return result;
    }
    return ioctl(fd, request, argument);
}

int SYS_Fstat(int fd, struct stat* status) {
    int result = 0;
    if (simdev::Fstat(fd, status, &result)) {
        return result;
    }
    return fstat(fd, status);
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        SYS_Close(fd_);
    }
    fd_ = fd;
}

bool SYS_MtdPartitionOffset(const std::string& device, uint64_t* offset) {
    const size_t slash = device.rfind('/');
    const std::string node = slash == std::string::npos ? device : device.substr(slash + 1);
    std::ifstream in(SYS_Path("/sys/class/mtd/" + node + "/offset"));
    std::string text;
    if (!(in >> text)) {
        return false;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0') {
        return false;
    }
    *offset = value;
    return true;
}
