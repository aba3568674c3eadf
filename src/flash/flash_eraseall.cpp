#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flash/flash_applets.h"
#include "flash/flash_io.h"
#include "platform/sys_mtd.h"
#include "platform/unique_fd.h"

void FLASH_EraseProgress(const mtd_info_user* info, uint32_t start) {
    // The product needs 64 bits: at 128 MiB, start * 100 is 13421772800, beyond 32 bits. An empty
    // device shows 0 instead of dividing by zero.
    unsigned percent = info->size != 0 ? static_cast<unsigned>(static_cast<uint64_t>(start) * 100 / info->size) : 0;
    std::printf("\rErasing %u Kibyte @ %x - %2u%% complete.", info->erasesize / 1024, start, percent);
    // The line ends without a line feed, so it would stay in the buffer without this flush.
    std::fflush(nullptr);
}

int FLASH_EraseAllMain(int argc, char** argv) {
    if (argc < 2) {
        FLASH_DieWithMessage("flash_eraseall needs a MTD device");
    }
    const char* devicePath = argv[1];
    UniqueFd device(FUNC_OpenOrDie(devicePath, O_RDWR));
    struct stat status {};
    if (SYS_Fstat(device.get(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        FLASH_DieWithMessage("%s: not a char device", devicePath);
    }
    mtd_info_user info{};
    FUNC_IoctlOrDie(device.get(), MEMGETINFO, &info);
    const bool isNand = info.type == MTD_NANDFLASH;
    if (info.erasesize == 0) {
        // Stepping by 0 would never reach the end of the device.
        FLASH_DieWithMessage("%s: erase size is 0", devicePath);
    }

    bool checkBadBlocks = true;
    for (uint64_t start = 0; start < info.size; start += info.erasesize) {
        if (checkBadBlocks) {
            loff_t offset = static_cast<loff_t>(start);
            int answer = SYS_Ioctl(device.get(), MEMGETBADBLOCK, &offset);
            if (answer > 0) {
                std::printf("update: \nSkipping bad block at 0x%08x\n", static_cast<unsigned>(start));
                std::fflush(stdout);
                continue;
            }
            if (answer < 0) {
                if (errno != EOPNOTSUPP) {
                    FLASH_DieWithMessage("MEMGETBADBLOCK error (error %s)", std::strerror(errno));
                }
                checkBadBlocks = false;
                if (isNand) {
                    FLASH_DieWithMessage("bad block check not available");
                }
            }
        }
        FLASH_EraseProgress(&info, static_cast<uint32_t>(start));
        erase_info_user erase{static_cast<uint32_t>(start), info.erasesize};
        FUNC_IoctlOrDie(device.get(), MEMERASE, &erase);
    }
    FLASH_EraseProgress(&info, info.size);
    std::printf("\n");
    return 0;
}
