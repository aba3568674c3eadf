#include "flash/write_flash.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/profile.h"
#include "device/identity.h"
#include "flash/run_cmd.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr int kAttempts = 10;

// The whole formatted line, whatever its length: a line too long for the runner must
// be refused by it, never cut into a different command.
std::string Compose(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Compose(const char* format, ...) {
    char small[RUNCMD_LINE_MAX];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string line;
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        line.assign(small, static_cast<size_t>(length));
    } else if (length >= 0) {
        line.resize(static_cast<size_t>(length));
        std::vsnprintf(line.data(), line.size() + 1, format, args);
    }
    va_end(args);
    return line;
}

struct RootKind {
    bool yaffs2 = false;
    bool jffs2 = false;
    bool squashfs = false;
    bool None() const { return !yaffs2 && !jffs2 && !squashfs; }
};

// The device as the profile names it, for the role comparisons.
std::string DeviceName(const char* device) {
    std::string text = device != nullptr ? device : "";
    const std::string& root = SYS_Root();
    if (!root.empty() && text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
        text[root.size()] == '/') {
        text.erase(0, root.size());
    }
    return text;
}

struct WriteMode {
    bool package;  // false: single-image mode
};

int Write(const WriteMode& mode, const char* device, const char* file, uint32_t flashType, uint32_t srcOffset,
          uint32_t length, uint32_t flashOffset) {
    const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
    const std::string name = DeviceName(device);
    auto is = [&](PROFILE_SLOT_E slot) {
        const char* slotDevice = profile != nullptr ? profile->astSlot[slot].pszDevice : nullptr;
        return slotDevice != nullptr && name == slotDevice;
    };
    const bool configDevice = is(PROFILE_SLOT_CONFIG);

    RootKind root;
    if (mode.package) {
        root.yaffs2 = FUNC_RootfsIsYaffs2() == 0;
        root.jffs2 = FUNC_RootfsIsJffs2() == 0;
        root.squashfs = FUNC_RootfsIsSquashfs() == 0;
    }
    const bool programArea =
        (mode.package ? root.yaffs2 : true) && (is(PROFILE_SLOT_PROGRAM) || is(PROFILE_SLOT_ACTIVEX));
    const bool ubiBoot = mode.package && root.None() && (is(PROFILE_SLOT_UBOOT) || is(PROFILE_SLOT_TVCONFIG));

    const std::string target = SYS_Path(name);
    const std::string tool = SYS_Path(mode.package ? "/tmp/busybox" : "/bin/busybox");
    const unsigned long from = srcOffset;
    const unsigned long count = length;
    const unsigned long at = flashOffset;

    LOG_BOTH("Begin write flash, mtd:%s\n", target.c_str());

    if (flashType == FLASH_TYPE_NOR) {
        // The config partition is only erased, never written.
        const std::string command =
            configDevice ? Compose("%s flash_eraseall %s", tool.c_str(), target.c_str())
                         : Compose("%s flashcp -g %lu -l %lu -o %lu %s %s", tool.c_str(), from, count, at, file,
                                   (mode.package ? SYS_Path("/dev/mtd0") : target).c_str());
        LOG_BOTH("%s\n", command.c_str());
        for (int attempt = 0;; ++attempt) {
            int result = FUNC_RunCmd(command.c_str());
            if (result == 0) {
                break;
            }
            LOG_BOTH("NOR flash write failed[%d] error [%d]\n", attempt, result);
            if (attempt == kAttempts - 1) {
                LOG_BOTH("NOR flash write final failed.\n");
                return -1;
            }
            SYS_Sleep(1);
        }
    } else {
        if (mode.package && configDevice && root.None()) {
            (void)FUNC_System("rm -rf " + SYS_ShellPath("/var/runtime") + "/*");
            LOG_BOTH("rm -rf /var/runtime/*.\n");
            return 0;
        }
        const std::string erase = Compose("%s flash_eraseall %s", tool.c_str(), target.c_str());
        LOG_BOTH("%s\n", erase.c_str());
        int result = FUNC_RunCmd(erase.c_str());
        if (result != 0) {
            LOG_ONLY("Erase flash failed, err=%d\n", result);
            LOG_BOTH("Erase flash failed.\n");
            return result;
        }
        if (!configDevice) {
            std::string command;
            if (ubiBoot) {
                if (is(PROFILE_SLOT_UBOOT)) {
                    command = Compose("%s -g %lu -l %lu -m %s", SYS_Path("/usr/sbin/nandwrite_mboot").c_str(), from,
                                      count, file);
                } else {
                    command = Compose("%s %s --skip %lu -s %lu %s", SYS_Path("/usr/sbin/ubiupdatevol").c_str(),
                                      SYS_Path("/dev/ubi0_0").c_str(), from, count, file);
                }
                CON_ONLY("MTD_BOOTLOAD\n");
            } else if (programArea) {
                command = Compose("%s -o %s -g %lu -l %lu -m %s", SYS_Path("/usr/sbin/nandwrite").c_str(),
                                  target.c_str(), from, count, file);
                if (mode.package) {
                    CON_ONLY("MTD_PROGRAM\n");
                }
            } else {
                command = Compose("%s -p %s -g %lu -l %lu -m %s", SYS_Path("/usr/sbin/nandwrite").c_str(),
                                  target.c_str(), from, count, file);
            }
            LOG_BOTH("%s\n", command.c_str());
            for (int attempt = 0;; ++attempt) {
                if (FUNC_RunCmd(command.c_str()) == 0) {
                    if (ubiBoot && is(PROFILE_SLOT_TVCONFIG)) {
                        NVRAM_ITEM_S item{};
                        std::snprintf(item.szKey, sizeof item.szKey, "%s", "sync_mmap");
                        std::snprintf(item.szValue, sizeof item.szValue, "%s", "1");
                        (void)SetEnvToFlash(&item);
                    }
                    break;
                }
                LOG_BOTH("NAND flash write failed[%d].\n", attempt);
                if (attempt == kAttempts - 1) {
                    LOG_BOTH("NAND flash write final failed.\n");
                    return -1;
                }
                SYS_Sleep(1);
            }
        }
    }
    LOG_BOTH("Write flash over.\n");
    return 0;
}

}  // namespace

int UPDATE_WriteFlash(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset, uint32_t length,
                      uint32_t flashOffset) {
    return Write(WriteMode{true}, device, file, flashType, srcOffset, length, flashOffset);
}

int UPDATE_WriteImage(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset, uint32_t length,
                      uint32_t flashOffset) {
    return Write(WriteMode{false}, device, file, flashType, srcOffset, length, flashOffset);
}

int SetEnvToFlash(NVRAM_ITEM_S* item) {
    const std::string path = SYS_Path("/dev/hal_nvram");
    UniqueFd driver(SYS_Open(path, O_RDWR));
    if (!driver) {
        CON_ONLY("open %s failed in %s at line %d\n", path.c_str(), "SetEnvToFlash", __LINE__);
        return -1;
    }
    if (SYS_Ioctl(driver.get(), HAL_NVRAM_IOC_SET, item) < 0) {
        CON_ONLY("Failed to set nvram value(%s) of %s, errno(%s)\n", item->szValue, item->szKey,
                 std::strerror(errno));
        return -1;
    }
    return 0;
}
