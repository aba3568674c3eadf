#include "update/pass_plan.h"

#include "common/image_type.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "update/packet.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// A step writes the image of its kind to the kind's slot (common/profile.h).
constexpr UPDATE_WRITE_STEP_S Step(IMAGE_TYPE_E kind, const char* announcement, const char* failure, bool endsPass,
                                   unsigned progress, bool showEntry) {
    return {IMAGE_MASK(kind), announcement, COM_KindSlot(kind), failure, endsPass, progress, showEntry};
}

constexpr UPDATE_WRITE_STEP_S kWriteSteps[] = {
    Step(IMAGE_TYPE_UIMAGE, "update uImage......\n", "update uImage failed.\n", true, 60, true),
    Step(IMAGE_TYPE_PROGRAM, "update program......\n", "update program failed.\n", true, 65, false),
    Step(IMAGE_TYPE_TVCONFIG, "update tvconfig......\n", "update tvconfig failed.\n", true, 70, false),
    // A failed ActiveX or config write lets the pass go on to its later steps, as the device
    // always did, but the pass still fails: the partition holds neither image.
    Step(IMAGE_TYPE_ACTIVEX, "update web oem activex & logo......\n", "update activex failed.\n", false, 80, false),
    Step(IMAGE_TYPE_UBOOT, "loading u-boot.bin....\n", "update uboot failed.\n", true, 85, false),
    Step(IMAGE_TYPE_CONFIG, "loading config....\n", "update config failed.\n", false, 0, false),
};

// A slave step writes the image of its slave kind, in the passes of that kind and of the
// main board's kind of the same role, to the slave kind's slot and partition row.
constexpr UPDATE_SLAVE_STEP_S SlaveStep(IMAGE_TYPE_E mainKind, IMAGE_TYPE_E slaveKind, const char* announcement,
                                        const char* failure, unsigned progress) {
    const PROFILE_SLOT_E slot = COM_KindSlot(slaveKind);
    return {IMAGE_MASK(mainKind) | IMAGE_MASK(slaveKind), static_cast<unsigned>(COM_SlotPartitionRow(slot)), slot,
            announcement, failure, progress};
}

constexpr UPDATE_SLAVE_STEP_S kSlaveSteps[] = {
    SlaveStep(IMAGE_TYPE_UIMAGE, IMAGE_TYPE_SLAVEKERNEL, "update slave uImage......\n", "update slave uImage failed.\n", 90),
    SlaveStep(IMAGE_TYPE_PROGRAM, IMAGE_TYPE_SLAVEPROGRAM, "update slave program......\n",
              "update slave program failed.\n", 95),
    SlaveStep(IMAGE_TYPE_UBOOT, IMAGE_TYPE_SLAVEUBOOT, "loading slave u-boot.bin....\n", "update uboot failed.\n", 0),
};
static_assert(kSlaveSteps[0].uiPartitionRow == PARTITION_ROW_KERNEL_SLAVE && kWriteSteps[0].eSlot == PROFILE_SLOT_KERNEL);

}  // namespace

std::span<const UPDATE_WRITE_STEP_S> UPDATE_WriteSteps() { return kWriteSteps; }

std::span<const UPDATE_SLAVE_STEP_S> UPDATE_SlaveSteps() { return kSlaveSteps; }

// A size of 0 in the profile's partition table marks a partition the board does not have.
bool UPDATE_HasSlavePart(const UPDATE_SLAVE_STEP_S& step) {
    return COM_CurrentProfile()->pstPartTable[step.uiPartitionRow].ulSize != 0;
}

std::vector<PROFILE_SLOT_E> UPDATE_PassImageSlots(uint32_t mask) {
    std::vector<PROFILE_SLOT_E> slots;
    for (const UPDATE_WRITE_STEP_S& step : kWriteSteps) {
        if ((mask & step.uiBit) && step.uiBit != IMAGE_MASK_CONFIG) {
            slots.push_back(step.eSlot);
        }
    }
    for (PROFILE_SLOT_E slot : UPDATE_SlaveImageSlots(mask)) {
        slots.push_back(slot);
    }
    return slots;
}

std::vector<PROFILE_SLOT_E> UPDATE_SlaveImageSlots(uint32_t mask) {
    std::vector<PROFILE_SLOT_E> slots;
    for (const UPDATE_SLAVE_STEP_S& step : kSlaveSteps) {
        if ((mask & step.uiMasks) != 0 && UPDATE_HasSlavePart(step)) {
            slots.push_back(step.eSlot);
        }
    }
    return slots;
}

int UPDATE_WriteEntry(const UPDATE_PASS_S* pass, PROFILE_SLOT_E slot, bool shown, UPDATE_FLASH_WRITER_F writer) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    const PROFILE_SLOT_S& place = profile->astSlot[slot];
    const FILE_STRUCT_S entry = pass->pstFileStruct->Entry(place.uiFileIndex);
    const std::string name = SYS_LogText(PKG_EntryName(entry));
    constexpr char kEntryLine[] = "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n";
    // The casts serve the %d of the log line; the writer gets the entry's own fields.
    const int length = static_cast<int>(entry.FileLength);
    const int fileOffset = static_cast<int>(entry.FileOffset);
    const int flashOffset = static_cast<int>(entry.FlashOffset);
    if (shown) {
        LOG_BOTH(kEntryLine, name.c_str(), length, fileOffset, flashOffset);
    } else {
        LOG_ONLY(kEntryLine, name.c_str(), length, fileOffset, flashOffset);
    }
    if (entry.FileLength == 0 && slot != PROFILE_SLOT_CONFIG) {
        LOG_BOTH("the package carries no image for %s: it keeps what it holds\n", SYS_Path(place.pszDevice).c_str());
        return 0;
    }
    // The source is the whole package file, so the offset and length pick the image out of it.
    return writer(place.pszDevice, pass->pszBinFile, profile->uiFlashType, entry.FileOffset, entry.FileLength,
                  entry.FlashOffset);
}
