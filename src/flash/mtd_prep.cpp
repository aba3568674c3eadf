#include "flash/mtd_prep.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/profile.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

int FUNC_CountMtd() {
    UniqueFile mtd = SYS_OpenStream(SYS_Path("/proc/mtd"), "r");
    if (!mtd) {
        LOG_BOTH("Failed to open %s\n", std::strerror(errno));
        return 0;
    }
    char line[512];
    int count = 0;
    while (std::fgets(line, sizeof line, mtd.get()) != nullptr) {
        if (std::strncmp(line, "mtd", 3) == 0) {
            ++count;
        }
    }
    return count;
}

void UPDATE_KillJffs2Gc() {
    const int count = FUNC_CountMtd();
    for (int i = 0; i < count; ++i) {
        char command[512];
        // A count of 3 gives the names ending in mtd0, mtd1 and mtd2, which relies on partitions
        // being numbered from 0 without gaps.
        std::snprintf(command, sizeof command, "killall -9 jffs2_gcd_mtd%d", i);
        LOG_BOTH("kill cmd %s\n", command);
        (void)FUNC_System(command);
    }
}

void UPDATE_UnlockFlash() {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    if (profile == nullptr || profile->uiFlashType != FLASH_TYPE_NOR) {
        return;
    }
    const std::string chip = SYS_Path("/dev/mtd0");
    UniqueFd device(SYS_Open(chip, O_RDWR));
    if (!device) {
        LOG_BOTH("failed to open %s, error %s!\n", chip.c_str(), std::strerror(errno));
        return;
    }
    mtd_info_user info{};
    if (SYS_Ioctl(device.get(), MEMGETINFO, &info) != 0) {
        LOG_BOTH("failed to get mtd info, error %s\n", std::strerror(errno));
        return;
    }
    // Start 0 with the size just queried covers the whole device, so MEMGETINFO has to come first.
    erase_info_user region{0, info.size};
    if (SYS_Ioctl(device.get(), MEMUNLOCK, &region) != 0) {
        LOG_BOTH("failed to unlock flash, error %s\n", std::strerror(errno));
    } else {
        LOG_BOTH("unlock flash success!\n");
    }
}
