#include "env.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bootenv/env_store.h"
#include "common/crc32.h"
#include "layout.h"
#include "cli/json.h"
#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_lint.h"

namespace fs = std::filesystem;

namespace {

// The file behind a device node: ROOT/.mtdN. (Built by appending: GCC 12 reports a false
// -Wrestrict overlap for "." + std::string on 32-bit ARM.)
fs::path NodeFile(const fs::path& root, const char* device) {
    // The dot turns "/dev/mtd2" into "./dev/mtd2", a relative path. Appending the absolute path to
    // root would replace root and lead to the host's own /dev.
    std::string name(".");
    name += device;
    return root / name;
}

struct EnvCopy {
    const char* device;  // as the device names it
    const char* name;    // partition name
};
// The order carries meaning: PrintNames takes the first sealed copy, and SIM_WriteEnvConfig picks
// the entries by index. CopyState keeps pointers into this table, which lives as long as the
// program.
constexpr EnvCopy kCopies[] = {{"/dev/mtd2", "env"}, {"/dev/mtd7", "backenv"}};

uint32_t StoredCrc(const std::vector<uint8_t>& bytes) { return COM_GetLe32(bytes.data()); }

// The checksum covers what follows its own four bytes: 131068 bytes for an environment of 128 KiB.
// The length test comes first, so a short file is not read past its end.
bool SealedFor(const std::vector<uint8_t>& bytes, uint32_t size) {
    return bytes.size() >= size && FUNC_Crc32(0, bytes.data() + 4, size - 4) == StoredCrc(bytes);
}

// "name=value" texts from byte 4 on, each ended by a NUL, the list by an empty text.
std::vector<std::string> Variables(const std::vector<uint8_t>& bytes, size_t end) {
    // The caller keeps end within bytes. After the CRC, "a=1", NUL, "b=2", NUL, NUL gives two
    // texts.
    std::vector<std::string> variables;
    size_t at = 4;
    // A 0xFF where a text would begin is treated as erased flash and ends the list too, which
    // matters for a copy that is not sealed.
    while (at < end && bytes[at] != 0 && bytes[at] != 0xFF) {
        size_t stop = at;
        // The bound also ends a last text that has no NUL.
        while (stop < end && bytes[stop] != 0) {
            ++stop;
        }
        variables.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), stop - at);
        at = stop + 1;
    }
    return variables;
}

// One copy as the boot loader would find it.
struct CopyState {
    const EnvCopy* copy = nullptr;
    const char* state = "missing";  // "sealed", "erased", "invalid" or "missing"
    uint32_t sealedFor = 0;         // the environment size its CRC matches (0: none)
    uint32_t crc = 0;               // as stored
    std::vector<std::string> variables;
};

// A file that cannot be opened yields no bytes and is reported as "missing", just like one that is
// too short.
CopyState ReadCopy(const fs::path& root, const EnvCopy& copy) {
    CopyState result;
    result.copy = &copy;
    std::ifstream in(NodeFile(root, copy.device), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Five bytes are the CRC and the first byte of data, which the test for erased flash reads
    // below.
    if (bytes.size() < 5) {
        return result;
    }
    // Both sizes are tried, and the later one in the list stays if both should match.
    for (uint32_t size : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        if (SealedFor(bytes, size)) {
            result.sealedFor = size;
        }
    }
    result.crc = StoredCrc(bytes);
    // Erased is judged by the first five bytes alone, not by the whole partition.
    const bool erased = result.crc == 0xFFFFFFFFu && bytes[4] == 0xFF;
    result.state = result.sealedFor != 0 ? "sealed" : erased ? "erased" : "invalid";
    // An invalid copy still has its variables listed, as far as they can be read up to the end of
    // the partition, because no sealed size limits them.
    if (!erased || result.sealedFor != 0) {
        result.variables = Variables(bytes, result.sealedFor != 0 ? result.sealedFor : bytes.size());
    }
    return result;
}

// The states are texts, so they are compared by content and not by pointer.
void PrintCopy(const CopyState& c) {
    const EnvCopy& copy = *c.copy;
    if (std::strcmp(c.state, "missing") == 0) {
        std::printf("%s (%s): missing or shorter than a CRC\n", copy.device, copy.name);
        return;
    }
    if (c.sealedFor != 0) {
        std::printf("%s (%s): sealed for %u KiB (0x%x), CRC 0x%08x valid\n", copy.device, copy.name,
                    c.sealedFor / 1024, c.sealedFor, c.crc);
    } else if (std::strcmp(c.state, "erased") == 0) {
        std::printf("%s (%s): erased, no environment: the boot loader uses its defaults\n", copy.device, copy.name);
    } else {
        std::printf("%s (%s): CRC 0x%08x not valid for 128 KiB or 512 KiB: the boot loader rejects this copy\n",
                    copy.device, copy.name, c.crc);
    }
    for (const std::string& variable : c.variables) {
        std::printf("  %s\n", PKG_Printable(variable).c_str());
    }
}

// "name=value" split at its first "="; a text without one is a name with an empty value.
std::pair<std::string, std::string> SplitVariable(const std::string& variable) {
    // "bootargs=console=ttyAMA0" gives bootargs and console=ttyAMA0. Without an equals sign,
    // substr with npos takes the whole text as the name.
    const size_t equals = variable.find('=');
    return {variable.substr(0, equals), equals == std::string::npos ? "" : variable.substr(equals + 1)};
}

// A JSON object holds a name once, whereas the text output lists a repeated variable each time.
CLI_JSON JsonVariables(const std::vector<std::string>& variables) {
    CLI_JSON object = CLI_JSON::object();
    for (const std::string& variable : variables) {
        const auto [name, value] = SplitVariable(variable);
        // The first definition of a name is the one a lookup finds.
        if (!object.contains(CLI_JsonText(name))) {
            object[CLI_JsonText(name)] = CLI_JsonText(value);
        }
    }
    return object;
}

// NAME=VALUE of each name from the first sealed copy, as fw_printenv NAME prints it.
// The copy the boot loader takes: the first sealed one, or nullptr.
const CopyState* TakenCopy(const std::vector<CopyState>& copies) {
    for (const CopyState& copy : copies) {
        if (copy.sealedFor != 0) {
            return &copy;
        }
    }
    return nullptr;
}

int PrintNames(const std::vector<CopyState>& copies, const std::vector<std::string>& names, bool json,
               bool valueOnly, const std::string& root) {
    const CopyState* taken = TakenCopy(copies);
    if (taken == nullptr) {
        std::fprintf(stderr, "devsim: no sealed environment copy on %s: the boot loader uses its defaults\n",
                     root.c_str());
        return 1;
    }
    int status = 0;
    CLI_JSON found = CLI_JSON::object();
    for (const std::string& name : names) {
        const auto match = std::find_if(taken->variables.begin(), taken->variables.end(),
                                        [&](const std::string& variable) { return SplitVariable(variable).first == name; });
        if (match == taken->variables.end()) {
            std::fprintf(stderr, "devsim: %s is not defined in %s (%s)\n", PKG_Printable(name).c_str(),
                         taken->copy->device, taken->copy->name);
            status = 1;
        } else if (json) {
            found[CLI_JsonText(name)] = CLI_JsonText(SplitVariable(*match).second);
        } else if (valueOnly) {
            std::printf("%s\n", PKG_Printable(SplitVariable(*match).second).c_str());
        } else {
            std::printf("%s\n", PKG_Printable(*match).c_str());
        }
    }
    if (json) {
        CLI_JSON document = CLI_JsonDocument();
        document["device"] = taken->copy->device;
        document["variables"] = found;
        CLI_PrintJson(document);
    }
    return status;
}

std::vector<CopyState> ReadCopies(const fs::path& root) {
    std::vector<CopyState> copies;
    for (const EnvCopy& copy : kCopies) {
        copies.push_back(ReadCopy(root, copy));
    }
    return copies;
}

}  // namespace

int SIM_SetEnv(const std::string& rootText, const std::string& name, const std::string* value) {
    const fs::path root = rootText;
    if (name.empty() || name.find('=') != std::string::npos) {
        std::fprintf(stderr, "devsim: '%s' is no variable name (a name holds no \"=\")\n", PKG_Printable(name).c_str());
        return 2;
    }
    const std::vector<CopyState> copies = ReadCopies(root);
    const CopyState* taken = TakenCopy(copies);
    if (taken == nullptr) {
        std::fprintf(stderr,
                     "devsim: no sealed environment copy on %s: the boot loader would start from its built-in "
                     "defaults, which devsim does not know; nothing written\n",
                     rootText.c_str());
        return 1;
    }
    // As the boot loader's setenv and saveenv: the variables of the copy it took, one set,
    // replaced or removed, written to both copies sealed for the size that copy has.
    std::vector<std::string> variables;
    for (const std::string& variable : taken->variables) {
        if (SplitVariable(variable).first != name) {
            variables.push_back(variable);
        }
    }
    if (value != nullptr) {
        variables.push_back(name + "=" + *value);
    }
    // The boot loader writes its table out sorted by name.
    std::stable_sort(variables.begin(), variables.end(), [](const std::string& a, const std::string& b) {
        return SplitVariable(a).first < SplitVariable(b).first;
    });
    size_t used = 4 + 1;
    for (const std::string& variable : variables) {
        used += variable.size() + 1;
    }
    if (used > taken->sealedFor) {
        std::fprintf(stderr, "devsim: the environment would hold %zu bytes, more than its %u: nothing written\n", used,
                     taken->sealedFor);
        return 1;
    }
    const std::vector<uint8_t> env = SIM_MakeEnvironment(taken->sealedFor, variables);
    for (const EnvCopy& copy : kCopies) {
        std::fstream out(NodeFile(root, copy.device), std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(env.data()), static_cast<std::streamsize>(env.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "devsim: cannot write %s\n", NodeFile(root, copy.device).c_str());
            return 1;
        }
    }
    return 0;
}

int SIM_Env(const std::string& rootText, const std::vector<std::string>& names, bool json, bool valueOnly) {
    const fs::path root = rootText;
    const std::vector<CopyState> copies = ReadCopies(root);
    bool allSealed = true;
    for (const CopyState& copy : copies) {
        allSealed = allSealed && copy.sealedFor != 0;
    }
    if (!names.empty()) {
        return PrintNames(copies, names, json, valueOnly, rootText);
    }
    if (!json) {
        for (const CopyState& copy : copies) {
            PrintCopy(copy);
        }
        return allSealed ? 0 : 1;
    }
    CLI_JSON document = CLI_JsonDocument();
    document["root"] = CLI_JsonText(rootText);
    CLI_JSON list = CLI_JSON::array();
    for (const CopyState& copy : copies) {
        CLI_JSON item = CLI_JSON::object();
        item["device"] = copy.copy->device;
        item["partition"] = copy.copy->name;
        item["state"] = copy.state;
        item["sealed_for"] = copy.sealedFor != 0 ? CLI_JSON(copy.sealedFor) : CLI_JSON(nullptr);
        item["crc"] = std::strcmp(copy.state, "missing") == 0 ? CLI_JSON(nullptr) : CLI_JSON(copy.crc);
        item["variables"] = JsonVariables(copy.variables);
        list.push_back(item);
    }
    document["copies"] = list;
    CLI_PrintJson(document);
    return allSealed ? 0 : 1;
}

bool SIM_WriteEnvConfig(const std::string& rootText, uint32_t envSize, uint32_t eraseSize) {
    const fs::path root = rootText;
    std::error_code error;
    // The error is not looked at here: without the folder, the files below cannot be written and
    // the check after close reports it.
    fs::create_directories(root / "etc", error);
    const struct {
        const char* file;
        const EnvCopy& copy;
    } configs[] = {{"fw_env.config", kCopies[0]}, {"fw_env.backenv.config", kCopies[1]}};
    for (const auto& config : configs) {
        std::ofstream out(root / "etc" / config.file, std::ios::trunc);
        char line[64];
        // Sizes of 0x80000 and 0x20000 give " 0x0 0x80000 0x20000". Two 32-bit numbers in
        // hexadecimal fit well within the 64 bytes.
        std::snprintf(line, sizeof line, " 0x0 0x%x 0x%x\n", envSize, eraseSize);
        // The file is named by its path on the host, since fw_printenv runs there;
        // lexically_normal removes the dot that NodeFile put in.
        out << "# " << config.copy.device << " (" << config.copy.name
            << "): device  offset  environment size  erase block size\n"
            << NodeFile(root, config.copy.device).lexically_normal().string() << line;
        // Closing writes out what is still buffered, so the test after it also catches a failure
        // at that point, such as a full disk.
        out.close();
        if (!out) {
            std::fprintf(stderr, "devsim: cannot write %s\n", (root / "etc" / config.file).c_str());
            return false;
        }
    }
    return true;
}
