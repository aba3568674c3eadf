#include "update/pass_plan.h"

#include "common/image_type.h"
#include "update/slave.h"

namespace {

constexpr UPDATE_WRITE_STEP_S kWriteSteps[] = {
    {IMAGE_MASK_UIMAGE, "update uImage......\n", PROFILE_SLOT_KERNEL, "update uImage failed.\n", 60},
    {IMAGE_MASK_PROGRAM, "update program......\n", PROFILE_SLOT_PROGRAM, "update program failed.\n", 65},
    {IMAGE_MASK_TVCONFIG, "update tvconfig......\n", PROFILE_SLOT_TVCONFIG, "update tvconfig failed.\n", 70},
    {IMAGE_MASK_ACTIVEX, "update web oem activex & logo......\n", PROFILE_SLOT_ACTIVEX, nullptr, 80},
    {IMAGE_MASK_UBOOT, "loading u-boot.bin....\n", PROFILE_SLOT_UBOOT, "update uboot failed.\n", 85},
    {IMAGE_MASK_CONFIG, "loading config....\n", PROFILE_SLOT_CONFIG, nullptr, 0},
};

}  // namespace

std::span<const UPDATE_WRITE_STEP_S> UPDATE_WriteSteps() { return kWriteSteps; }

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
