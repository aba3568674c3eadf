// The one scope that points the platform layer of this process at a device root: sets
// UPDATE_SYSROOT (and, when given, UPDATE_SIM_SPEEDUP) and restores both as they were when
// the scope ends, however the test ends.
#pragma once
#include <optional>
#include <string>

class ScopedPlatformRoot {
public:
    explicit ScopedPlatformRoot(const std::string& root, const char* speedup = nullptr);
    ~ScopedPlatformRoot();
    ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
    ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

private:
    std::optional<std::string> oldRoot_;
    std::optional<std::string> oldSpeedup_;
};
