#include "support/platform_root.h"

#include <cstdlib>

#include "platform/sys_path.h"

namespace {
std::optional<std::string> Saved(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}
}  // namespace

ScopedPlatformRoot::ScopedPlatformRoot(const std::string& root, const char* speedup)
    : oldRoot_(Saved("UPDATE_SYSROOT")), oldSpeedup_(Saved("UPDATE_SIM_SPEEDUP")) {
    setenv("UPDATE_SYSROOT", root.c_str(), 1);
    if (speedup != nullptr) {
        setenv("UPDATE_SIM_SPEEDUP", speedup, 1);
    }
    SYS_ReloadRoot();
}

ScopedPlatformRoot::~ScopedPlatformRoot() {
    Restore("UPDATE_SYSROOT", oldRoot_);
    Restore("UPDATE_SIM_SPEEDUP", oldSpeedup_);
    SYS_ReloadRoot();
}
