#include "update/slave.h"

#include "common/progress.h"
#include "flash/write_flash.h"
#include "platform/sys_log.h"
#include "update/packet.h"
#include "update/pass_plan.h"

static constexpr char LOG_MODULE[] = "update";

int UPDATE_LoadSlave(const UPDATE_PASS_S* pass) { return UPDATE_LoadSlaveWith(pass, UPDATE_WriteFlash); }

int UPDATE_LoadSlaveWith(const UPDATE_PASS_S* pass, UPDATE_FLASH_WRITER_F writer) {
    for (const UPDATE_SLAVE_STEP_S& step : UPDATE_SlaveSteps()) {
        if ((pass->uiPassMask & step.uiMasks) != 0 && UPDATE_HasSlavePart(step)) {
            LOG_BOTH("%s", step.pszAnnouncement);
            if (const int result = UPDATE_WriteEntry(pass, step.eSlot, false, writer); result != 0) {
                LOG_ONLY("%s", step.pszFailure);
                return result;
            }
        }
        if (step.uiProgress != 0) {
            UPDATE_SetRate(step.uiProgress);
        }
    }
    return 0;
}
