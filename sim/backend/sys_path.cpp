/*
 * Maps absolute device paths into the directory named by UPDATE_SYSROOT. The variable is read on
 * first use and kept until SYS_ReloadRoot; with an empty root, paths come back unchanged.
 */
#include "platform/sys_path.h"

#include <cstdlib>

namespace {
std::string RootFromEnvironment() {
    std::string value;
    if (const char* env = std::getenv("UPDATE_SYSROOT")) {
        value = env;
    }
    // The device path brings its own slash: /r/ and /tmp give /r/tmp. A root of "/" becomes empty,
    // the same as none.
    while (!value.empty() && value.back() == '/') {
        value.pop_back();
    }
    return value;
}

std::string& RootStorage() {
    static std::string root = RootFromEnvironment();
    return root;
}
}  // namespace

const std::string& SYS_Root() { return RootStorage(); }

bool SYS_HasRoot() { return !RootStorage().empty(); }

std::string SYS_Path(std::string_view devicePath) {
    const std::string& root = RootStorage();
    if (root.empty() || devicePath.empty() || devicePath.front() != '/') {
        return std::string(devicePath);
    }
    std::string mapped;
    mapped.reserve(root.size() + devicePath.size());
    mapped.append(root).append(devicePath);
    return mapped;
}

void SYS_ReloadRoot() { RootStorage() = RootFromEnvironment(); }
