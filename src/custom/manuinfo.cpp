#include "custom/manuinfo.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_mtd.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr size_t kLineBuffer = 512;  // a longer line is handled in pieces of 511 bytes
// Tested in this order, each as a prefix of the text before the line's first colon.
constexpr const char* kIdentityKeys[] = {"DEVICE_SERIAL_NUMBER", "MAC_ADDRESS", "BOARD_SERIAL_NUMBER"};

// The next line of the stream, at most 511 bytes, its line end kept; false at the end.
// Bytes are kept as they are (a NUL byte too), so other lines are copied byte for byte.
bool ReadPiece(FILE* in, std::string* piece) {
    piece->clear();
    int c;
    while (piece->size() < kLineBuffer - 1 && (c = std::fgetc(in)) != EOF) {
        piece->push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    return !piece->empty();
}

// The text before the first colon; leading colons are skipped, a line without one is whole.
std::string_view KeyText(std::string_view line) {
    const size_t start = line.find_first_not_of(':');
    if (start == std::string_view::npos) {
        return {};
    }
    line.remove_prefix(start);
    return line.substr(0, line.find(':'));
}

// The device's first /proc/nvram line for the key, its line end included; "" when none.
std::string DeviceLine(const char* key) {
    UniquePipe pipe = SYS_OpenPipe("cat " + SYS_ShellPath("/proc/nvram") + " | grep " + key);
    std::string line;
    if (pipe) {
        ReadPiece(pipe.get(), &line);
        // Read to the end so the pipeline ends by itself.
        for (std::string rest; ReadPiece(pipe.get(), &rest);) {
        }
    }
    return line;
}

}  // namespace

int UPDATE_AdaptManuInfo(const char* source, const char* destination) {
    UniqueFile in = SYS_OpenStream(source, "r+");
    if (!in) {
        LOG_BOTH("Read MaunInfoFile: %s failed\n", source);
        return -1;
    }
    (void)FUNC_System("rm -rf " + SYS_ShellQuote(destination));
    UniqueFd out(SYS_Open(destination, O_RDWR | O_CREAT | O_TRUNC, 0777));
    if (!out) {
        LOG_BOTH("Write MaunInfoFile: %s failed\n", destination);
        return -1;
    }
    for (std::string line; ReadPiece(in.get(), &line);) {
        const std::string_view key = KeyText(line);
        for (const char* identity : kIdentityKeys) {
            if (key.starts_with(identity)) {
                std::string device = DeviceLine(identity);
                if (!device.empty()) {
                    line = std::move(device);
                }
                break;
            }
        }
        if (!SYS_WriteFull(out.get(), line.data(), line.size()).Whole(line.size())) {
            LOG_BOTH("Write MaunInfoFile: %s failed\n", destination);
            return -1;
        }
    }
    return 0;
}

int UPDATE_LoadManuInfo(const char* source) {
    LOG_ONLY("UPDATE_LoadManuInfo file : %s.\n", source);
    if (!SYS_Exists(source)) {
        return 0;
    }
    const std::string adapted = SYS_Path("/tmp/oem/manuinfoTmp.txt");
    int result = UPDATE_AdaptManuInfo(source, adapted.c_str());
    if (result != 0) {
        LOG_ONLY("UPDATE_AdaptManuInfo file failed: %s.\n", source);
        return result;
    }
    const std::string command = "loadtools " + SYS_ShellQuote(adapted) + " ManuInfo";
    LOG_ONLY("%s\n", command.c_str());
    return FUNC_System(command);
}
