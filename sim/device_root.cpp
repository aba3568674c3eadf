/*
 * Turns the given text into an absolute device root, accepted only if it holds a dev directory; on
 * failure *absolute stays untouched.
 */
#include "device_root.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

bool SIM_DeviceRoot(const std::string& text, std::string* absolute) {
    std::error_code error;
    const fs::path root = fs::absolute(text, error);
    if (error || text.empty() || !fs::is_directory(root / "dev", error)) {
        std::fprintf(stderr, "devsim: %s is not a simulated device (devsim create it first)\n", text.c_str());
        return false;
    }
    *absolute = root.string();
    return true;
}
