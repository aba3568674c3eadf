/*
 * Mounts a tmpfs on construction, keeping the error text when mount fails, and unmounts it on
 * destruction only if mounting succeeded.
 */
#include "support/scoped_mount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

ScopedMount::ScopedMount(const std::string& target, const std::string& options) : target_(target) {
    std::filesystem::create_directories(target);
    mounted_ = mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) {
        error_ = std::strerror(errno);
    }
}

ScopedMount::~ScopedMount() {
    if (mounted_) {
        // MNT_DETACH lets the unmount go through while files there are still open.
        umount2(target_.c_str(), MNT_DETACH);
    }
}
