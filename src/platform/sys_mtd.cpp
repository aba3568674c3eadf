// The part of the MTD interface that is the same on the recorder and the simulated device:
// what the kernel tells about a partition in sysfs.
#include "platform/sys_mtd.h"

#include <cstdlib>
#include <fstream>

#include "platform/sys_path.h"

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
