#include "update/packet.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/image_type.h"
#include "common/profile.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "update/pass_check.h"
#include "update/pass_images.h"

static constexpr char LOG_MODULE[] = "update_comm";

namespace {

// Gives the package its name back. When the relaunched program kept the package (one read
// in place in a RAM folder), both names are one file and a rename would do nothing: the
// link name is removed instead, so the package's RAM is not held by a second name.
void RestoreLinkedPackage(const UPDATE_LINK_S& link) {
    struct stat linked {};
    struct stat package {};
    if (SYS_Lstat(link.szLinkName, &linked) == 0 && SYS_Lstat(link.szBinName, &package) == 0 &&
        linked.st_dev == package.st_dev && linked.st_ino == package.st_ino) {
        if (SYS_Unlink(link.szLinkName) != 0) {
            LOG_ONLY("failed to remove %s, error: %s\n", SYS_LogText(link.szLinkName).c_str(), std::strerror(errno));
        }
        return;
    }
    if (SYS_Rename(link.szLinkName, link.szBinName) != 0) {
        LOG_ONLY("failed to rename %s to %s, error: %s\n", SYS_LogText(link.szLinkName).c_str(),
                 SYS_LogText(link.szBinName).c_str(), std::strerror(errno));
    }
}

}  // namespace

int UPDATE_LoadPacket(UPDATE_PASS_S* pass) { return UPDATE_LoadPacketWith(pass, UPDATE_LoadPassImages); }

int UPDATE_LoadPass(UPDATE_PASS_S* pass) { return UPDATE_LoadPassWith(pass, UPDATE_LoadPassImages); }

int UPDATE_CheckPacket(UPDATE_PASS_S* pass) {
    return UPDATE_LoadPacketWith(pass, [](UPDATE_PASS_S* one, UPDATE_LINK_S*) { return UPDATE_CheckPass(one); });
}

int UPDATE_LoadPacketWith(UPDATE_PASS_S* pass, UPDATE_PASS_RUNNER_F runner) {
    uint32_t remaining = pass->pstUpdatePara->usUpdateType & ~IMAGE_MASK_UPDATE;
    if (COM_IsWholeSet(remaining)) {
        remaining &= ~IMAGE_MASK_ALL;
        pass->uiPassMask = IMAGE_MASK_ALL;
        pass->pszImageName = "All.bin";
        int result = UPDATE_LoadPassWith(pass, runner);
        if (result != 0) {
            LOG_BOTH("update %s failed! ulRet=%d\n", "All.bin", result);
            return result;
        }
    }
    for (uint32_t kind = 0; kind < IMAGE_TYPE_BUTT; ++kind) {
        const uint32_t bit = 1U << kind;
        if ((remaining & bit) == 0) {
            continue;
        }
        pass->uiPassMask = bit;
        pass->pszImageName = COM_ImageFileName(kind);
        int result = UPDATE_LoadPassWith(pass, runner);
        if (result != 0) {
            LOG_BOTH("update %s failed! ulRet=%d\n", pass->pszImageName, result);
            return result;
        }
    }
    return 0;
}

int UPDATE_LoadPassWith(UPDATE_PASS_S* pass, UPDATE_PASS_RUNNER_F runner) {
    uint32_t mask = pass->uiPassMask;
    // Only the exact whole-set mask is narrowed to the images this device's profile has; a single
    // kind goes through as asked.
    if (mask == IMAGE_MASK_ALL) {
        mask = COM_CurrentProfile()->uiImageMask & IMAGE_MASK_ALL;
    }
    if (pass->pstUpdatePara->usUpdateType & IMAGE_MASK_UPDATE) {
        mask |= IMAGE_MASK_UPDATE;
    }
    pass->uiPassMask = mask;

    UPDATE_LINK_S link{};
    int result = runner(pass, &link);
    // Done after a failed pass as well, so the package gets its name back either way. The link
    // starts zeroed, so a runner that ignores it, as the check does, restores nothing.
    if (link.iRenameFlag == 1) {
        RestoreLinkedPackage(link);
    }
    return result;
}
