// The recorder has no device root: every device path is the path itself.
#include "platform/sys_path.h"

const std::string& SYS_Root() {
    static const std::string none;
    return none;
}

bool SYS_HasRoot() { return false; }

std::string SYS_Path(std::string_view devicePath) { return std::string(devicePath); }
