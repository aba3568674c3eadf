// Stand-ins for the device's nandwrite, nandwrite_mboot and ubiupdatevol: they write
// the requested region of a file into the emulated flash the way the device's tools
// do: page by page into erased flash, skipping bad blocks, the last page padded with
// 0xFF. Every call is recorded in sim/events.log.
//
// The device's usr/sbin/NAME names devsim as its interpreter: the kernel starts devsim with the
// file's path, from which it knows the tool and the device. One program start per call, no
// shell in between.
#include "tools.h"

#include "flash_layout.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/profile.h"
#include "flash/flash_applets.h"
#include "platform/sys_fs.h"
#include "platform/sys_mtd.h"
#include "platform/sys_number.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

namespace {

struct ToolRequest {
    std::vector<std::string> operands;
    uint32_t offset = 0;
    uint32_t length = 0;  // 0: to the end of the file
};

// Options with a value are named in offsetNames / lengthNames; other "-x" words are
// flags that change nothing here.
bool ParseWords(int argc, char** argv, const std::vector<std::string>& offsetNames,
                const std::vector<std::string>& lengthNames, ToolRequest* request, std::string* reason) {
    auto named = [](const std::vector<std::string>& names, const std::string& word) {
        for (const std::string& name : names) {
            if (word == name) {
                return true;
            }
        }
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool isOffset = named(offsetNames, word);
        const bool isLength = named(lengthNames, word);
        if (isOffset || isLength) {
            if (i + 1 >= argc || !SYS_ParseNumber(argv[i + 1], isOffset ? &request->offset : &request->length)) {
                *reason = "bad value for " + word;
                return false;
            }
            ++i;
        } else if (word.size() > 1 && word[0] == '-') {
            continue;
        } else {
            request->operands.push_back(word);
        }
    }
    return true;
}

// The requested region of a file, checked before anything is written.
struct Region {
    UniqueFd file;
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;
};

bool OpenRegion(const std::string& path, const ToolRequest& request, Region* region, std::string* reason) {
    region->file.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!region->file) {
        *reason = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    off_t size = lseek(region->file.get(), 0, SEEK_END);
    if (size < 0 || static_cast<uint64_t>(request.offset) > static_cast<uint64_t>(size)) {
        *reason = "offset beyond the end of " + path;
        return false;
    }
    uint64_t length = request.length != 0 ? request.length : static_cast<uint64_t>(size) - request.offset;
    if (request.offset + length > static_cast<uint64_t>(size)) {
        *reason = "file " + path + " is shorter than the requested region";
        return false;
    }
    region->path = path;
    region->offset = request.offset;
    region->length = length;
    return true;
}

// Reads length bytes at from (counted from the region's start) into buffer.
bool ReadRegionPart(const Region& region, uint64_t from, uint8_t* buffer, size_t length, std::string* reason) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(region.file.get(), buffer + done, length - done,
                          static_cast<off_t>(region.offset + from + done));
        if (n <= 0) {
            *reason = "cannot read " + region.path;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadRegion(const std::string& path, const ToolRequest& request, std::vector<uint8_t>* data, std::string* reason) {
    Region region;
    if (!OpenRegion(path, request, &region, reason)) {
        return false;
    }
    data->resize(static_cast<size_t>(region.length));
    return ReadRegionPart(region, 0, data->data(), data->size(), reason);
}

// Writes the region from the start of the device, block by block, over bad blocks. One
// erase block of the file is in memory at a time, as with the device's tool.
bool WriteToFlash(const std::string& device, const Region& region, std::string* reason) {
    UniqueFd flash(SYS_Open(device, O_RDWR));
    if (!flash) {
        *reason = "cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    mtd_info_user info{};
    if (SYS_Ioctl(flash.get(), MEMGETINFO, &info) != 0 || info.erasesize == 0) {
        *reason = device + " is not a MTD device";
        return false;
    }
    const uint32_t page = info.writesize != 0 ? info.writesize : 1;
    std::vector<uint8_t> buffer;
    uint64_t done = 0;
    for (uint64_t block = 0; done < region.length; block += info.erasesize) {
        if (block >= info.size) {
            *reason = "no room left on " + device;
            return false;
        }
        loff_t at = static_cast<loff_t>(block);
        int bad = SYS_Ioctl(flash.get(), MEMGETBADBLOCK, &at);
        if (bad > 0) {
            continue;
        }
        if (bad < 0 && errno != EOPNOTSUPP) {
            *reason = "bad block query failed: " + std::string(std::strerror(errno));
            return false;
        }
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(info.erasesize, region.length - done));
        size_t padded = (chunk + page - 1) / page * page;
        buffer.resize(padded);
        if (!ReadRegionPart(region, done, buffer.data(), chunk, reason)) {
            return false;
        }
        std::fill(buffer.begin() + static_cast<long>(chunk), buffer.end(), 0xFF);
        if (SYS_Lseek(flash.get(), static_cast<off_t>(block), SEEK_SET) < 0 ||
            SYS_Write(flash.get(), buffer.data(), padded) != static_cast<ssize_t>(padded)) {
            char text[96];
            std::snprintf(text, sizeof text, "write at 0x%08llx failed: ", static_cast<unsigned long long>(block));
            *reason = text + std::string(std::strerror(errno));
            return false;
        }
        done += chunk;
    }
    return true;
}

bool WriteVolume(const std::string& volume, const std::vector<uint8_t>& data, std::string* reason) {
    if (access(volume.c_str(), F_OK) != 0) {
        *reason = "no volume " + volume;
        return false;
    }
    std::ofstream out(volume, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
        *reason = "cannot write " + volume;
        return false;
    }
    return true;
}

// A failure the simulator was asked for: sim/fail/NAME holds a count or "always".
bool InjectedFailure(const std::string& name) {
    const std::string path = SYS_Path("/sim/fail/" + name);
    std::ifstream in(path);
    std::string word;
    if (!(in >> word)) {
        return false;
    }
    in.close();
    if (word == "always") {
        return true;
    }
    long count = std::strtol(word.c_str(), nullptr, 10);
    if (count <= 0) {
        return false;
    }
    std::ofstream(path, std::ios::trunc) << (count - 1) << "\n";
    return true;
}

// A slow device program: sim/delay/NAME holds its seconds per call (device time).
void InjectedDelay(const std::string& name) {
    std::ifstream in(SYS_Path("/sim/delay/" + name));
    unsigned seconds = 0;
    if (in >> seconds) {
        SYS_Sleep(seconds);
    }
}

int Run(int argc, char** argv, std::string* reason) {
    const std::string name = argv[0];
    InjectedDelay(name);
    if (InjectedFailure(name)) {
        *reason = "injected failure";
        return 1;
    }
    ToolRequest request;
    std::vector<uint8_t> data;
    if (name == "nandwrite") {
        if (!ParseWords(argc, argv, {"-g"}, {"-l"}, &request, reason)) {
            return 1;
        }
        if (request.operands.size() != 2) {
            *reason = "usage: nandwrite [-p|-o] [-m] -g OFFSET -l LENGTH DEVICE FILE";
            return 1;
        }
        Region region;
        return OpenRegion(request.operands[1], request, &region, reason) &&
                       WriteToFlash(request.operands[0], region, reason)
                   ? 0
                   : 1;
    }
    if (name == "nandwrite_mboot") {
        if (!ParseWords(argc, argv, {"-g"}, {"-l"}, &request, reason)) {
            return 1;
        }
        if (request.operands.size() != 1) {
            *reason = "usage: nandwrite_mboot -g OFFSET -l LENGTH [-m] FILE";
            return 1;
        }
        // The boot loader goes to the profile's boot loader partition.
        const DEVICE_PROFILE_S* profile = nullptr;
        if (COM_SelectDeviceProfileKey(SIM_DeviceProfileKey(SYS_Root()), &profile) != 0 ||
            profile->astSlot[PROFILE_SLOT_UBOOT].pszDevice == nullptr) {
            *reason = "no boot loader partition";
            return 1;
        }
        Region region;
        return OpenRegion(request.operands[0], request, &region, reason) &&
                       WriteToFlash(SYS_Path(profile->astSlot[PROFILE_SLOT_UBOOT].pszDevice), region, reason)
                   ? 0
                   : 1;
    }
    if (name == "ubiupdatevol") {
        if (!ParseWords(argc, argv, {"--skip"}, {"-s", "--size"}, &request, reason)) {
            return 1;
        }
        if (request.operands.size() != 2) {
            *reason = "usage: ubiupdatevol VOLUME --skip OFFSET -s LENGTH FILE";
            return 1;
        }
        return ReadRegion(request.operands[1], request, &data, reason) &&
                       WriteVolume(request.operands[0], data, reason)
                   ? 0
                   : 1;
    }
    *reason = "unknown tool";
    return 2;
}

// The device program started by its path (ROOT/usr/sbin/NAME, a file that names devsim as its
// interpreter): the tool is NAME, the device is ROOT, whatever the environment says.
std::string ToolFromPath(const std::string& word) {
    static constexpr std::string_view kFolder = "/usr/sbin/";
    const size_t slash = word.rfind('/');
    if (slash == std::string::npos) {
        return word;
    }
    const std::string name = word.substr(slash + 1);
    const size_t folder = slash + 1 - kFolder.size();
    if (slash + 1 > kFolder.size() && word.compare(folder, kFolder.size(), kFolder) == 0) {
        std::error_code error;
        const std::filesystem::path root = std::filesystem::absolute(word.substr(0, folder), error);
        if (!error) {
            setenv("UPDATE_SYSROOT", root.lexically_normal().c_str(), 1);
            SYS_ReloadRoot();
        }
    }
    return name;
}

}  // namespace

int SIM_Tool(int argc, char** argv) {
    std::string tool = ToolFromPath(argv[0]);
    argv[0] = tool.data();
    if (!SYS_HasRoot()) {
        std::fprintf(stderr, "devsim: tool %s runs on a simulated device only (UPDATE_SYSROOT)\n", argv[0]);
        return 2;
    }
    std::string line = argv[0];
    for (int i = 1; i < argc; ++i) {
        line += " ";
        line += argv[i];
    }
    const std::string name = argv[0];
    if (name == "flashcp" || name == "flash_eraseall") {
        // The system busybox's applets: the same flash work as the update tool's own.
        (void)SYS_AppendLine(SYS_Path("/sim/events.log"), "busybox " + line);
        return name == "flashcp" ? FLASHCP_Main(argc, argv) : FLASH_EraseAllMain(argc, argv);
    }
    std::string reason;
    int status = Run(argc, argv, &reason);
    line += " -> exit " + std::to_string(status);
    if (!reason.empty()) {
        line += " (" + reason + ")";
        std::fprintf(stderr, "%s: %s\n", argv[0], reason.c_str());
    }
    (void)SYS_AppendLine(SYS_Path("/sim/events.log"), line);
    return status;
}
