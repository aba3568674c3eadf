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

ScopedMount ScopedMount::ReadOnly(const std::string& target) {
    ScopedMount view;
    view.target_ = target;
    if (mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        view.error_ = std::strerror(errno);
        return view;
    }
    if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        view.error_ = std::strerror(errno);
        umount2(target.c_str(), MNT_DETACH);
        return view;
    }
    view.mounted_ = true;
    return view;
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : target_(std::move(other.target_)), mounted_(other.mounted_), error_(std::move(other.error_)) {
    other.mounted_ = false;
}
