#include "update/slave.h"

#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "flash/write_flash.h"
#include "platform/sys_log.h"
#include "update/packet.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

struct SlaveStep {
    uint32_t masks;
    unsigned partitionRow;
    PROFILE_SLOT_E slot;
    const char* announcement;
    const char* failure;
    int progress;  // published after the step; 0: none
};

constexpr SlaveStep kSlaveSteps[] = {
    {IMAGE_MASK_UIMAGE | IMAGE_MASK_SLAVEKERNEL, PARTITION_ROW_KERNEL_SLAVE, PROFILE_SLOT_KERNEL_SLAVE,
     "update slave uImage......\n", "update slave uImage failed.\n", 90},
    {IMAGE_MASK_PROGRAM | IMAGE_MASK_SLAVEPROGRAM, PARTITION_ROW_PROGRAM_SLAVE, PROFILE_SLOT_PROGRAM_SLAVE,
     "update slave program......\n", "update slave program failed.\n", 95},
    {IMAGE_MASK_UBOOT | IMAGE_MASK_SLAVEUBOOT, PARTITION_ROW_UBOOT_SLAVE, PROFILE_SLOT_UBOOT_SLAVE,
     "loading slave u-boot.bin....\n", "update uboot failed.\n", 0},
};

}  // namespace

int UPDATE_LoadSlave(const UPDATE_PASS_S* pass) { return UPDATE_LoadSlaveWith(pass, UPDATE_WriteFlash); }

int UPDATE_LoadSlaveWith(const UPDATE_PASS_S* pass, UPDATE_FLASH_WRITER_F writer) {
    const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
    for (const SlaveStep& step : kSlaveSteps) {
        if ((pass->uiPassMask & step.masks) != 0 && profile->pstPartTable[step.partitionRow].ulSize != 0) {
            LOG_BOTH("%s", step.announcement);
            const PROFILE_SLOT_S& slot = profile->astSlot[step.slot];
            const FILE_STRUCT_S& entry = pass->pstFileStruct->Entry(slot.uiFileIndex);
            LOG_ONLY("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n", entry.FileName,
                     static_cast<int>(entry.FileLength), static_cast<int>(entry.FileOffset),
                     static_cast<int>(entry.FlashOffset));
            int result = writer(slot.pszDevice, pass->pszBinFile, profile->uiFlashType, entry.FileOffset,
                                           entry.FileLength, entry.FlashOffset);
            if (result != 0) {
                LOG_ONLY("%s", step.failure);
                return result;
            }
        }
        if (step.progress != 0) {
            UPDATE_SetRate(step.progress);
        }
    }
    return 0;
}
