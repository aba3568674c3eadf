#include "env.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bootenv/env_store.h"
#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_lint.h"

namespace fs = std::filesystem;

namespace {

// The file behind a device node: ROOT/.mtdN. (Built by appending: GCC 12 reports a false
// -Wrestrict overlap for "." + std::string on 32-bit ARM.)
fs::path NodeFile(const fs::path& root, const char* device) {
    std::string name(".");
    name += device;
    return root / name;
}

struct EnvCopy {
    const char* device;  // as the device names it
    const char* name;    // partition name
};
constexpr EnvCopy kCopies[] = {{"/dev/mtd2", "env"}, {"/dev/mtd7", "backenv"}};

uint32_t StoredCrc(const std::vector<uint8_t>& bytes) { return PKG_GetLe32(bytes.data()); }

bool SealedFor(const std::vector<uint8_t>& bytes, uint32_t size) {
    return bytes.size() >= size && FUNC_Crc32(0, bytes.data() + 4, size - 4) == StoredCrc(bytes);
}

// "name=value" texts from byte 4 on, each ended by a NUL, the list by an empty text.
std::vector<std::string> Variables(const std::vector<uint8_t>& bytes, size_t end) {
    std::vector<std::string> variables;
    size_t at = 4;
    while (at < end && bytes[at] != 0 && bytes[at] != 0xFF) {
        size_t stop = at;
        while (stop < end && bytes[stop] != 0) {
            ++stop;
        }
        variables.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), stop - at);
        at = stop + 1;
    }
    return variables;
}

bool ShowCopy(const fs::path& root, const EnvCopy& copy) {
    const fs::path node = NodeFile(root, copy.device);
    std::ifstream in(node, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 4) {
        std::printf("%s (%s): missing or shorter than a CRC\n", copy.device, copy.name);
        return false;
    }
    uint32_t sealed = 0;
    for (uint32_t size : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        if (SealedFor(bytes, size)) {
            sealed = size;
        }
    }
    const bool erased = StoredCrc(bytes) == 0xFFFFFFFFu && bytes[4] == 0xFF;
    if (sealed != 0) {
        std::printf("%s (%s): sealed for %u KiB (0x%x), CRC 0x%08x valid\n", copy.device, copy.name, sealed / 1024,
                    sealed, StoredCrc(bytes));
    } else if (erased) {
        std::printf("%s (%s): erased, no environment: the boot loader uses its defaults\n", copy.device, copy.name);
        return false;
    } else {
        std::printf("%s (%s): CRC 0x%08x not valid for 128 KiB or 512 KiB: the boot loader rejects this copy\n",
                    copy.device, copy.name, StoredCrc(bytes));
    }
    for (const std::string& variable : Variables(bytes, sealed != 0 ? sealed : bytes.size())) {
        std::printf("  %s\n", PKG_Printable(variable).c_str());
    }
    return sealed != 0;
}

}  // namespace

int SIM_Env(const std::string& rootText) {
    const fs::path root = rootText;
    bool allSealed = true;
    for (const EnvCopy& copy : kCopies) {
        allSealed = ShowCopy(root, copy) && allSealed;
    }
    return allSealed ? 0 : 1;
}

bool SIM_WriteEnvConfig(const std::string& rootText, uint32_t envSize, uint32_t eraseSize) {
    const fs::path root = rootText;
    std::error_code error;
    fs::create_directories(root / "etc", error);
    const struct {
        const char* file;
        const EnvCopy& copy;
    } configs[] = {{"fw_env.config", kCopies[0]}, {"fw_env.backenv.config", kCopies[1]}};
    for (const auto& config : configs) {
        std::ofstream out(root / "etc" / config.file, std::ios::trunc);
        char line[64];
        std::snprintf(line, sizeof line, " 0x0 0x%x 0x%x\n", envSize, eraseSize);
        out << "# " << config.copy.device << " (" << config.copy.name
            << "): device  offset  environment size  erase block size\n"
            << NodeFile(root, config.copy.device).lexically_normal().string() << line;
        out.close();
        if (!out) {
            std::fprintf(stderr, "devsim: cannot write %s\n", (root / "etc" / config.file).c_str());
            return false;
        }
    }
    return true;
}
