#include "update/self_update.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "package/location.h"
#include "package/package_format.h"
#include "package/unpack.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "update/packet.h"
#include "update/relocate.h"

static constexpr char LOG_MODULE[] = "update";

int UPDATE_RunSelfUpdate(UPDATE_PASS_S* pass, UPDATE_LINK_S* link) {
    char parameters[UPDATE_TEXT_LEN] = {};
    const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
    const FILE_STRUCT_S& tool = pass->pstFileStruct->Entry(PKG_UpdateToolPosition(profile));
    int result = UPDATE_UnpackUpdate(tool, pass->pszBinFile);
    if (result != 0) {
        return result;
    }

    UPDATE_AppendImageWord(pass->uiPassMask & ~IMAGE_MASK_UPDATE, 0, parameters);
    UPDATE_AppendFlagWords(pass->pstUpdatePara->usForceFlag, 0, parameters);
    LOG_BOTH("after encode, szUpdatePara: %s\n", parameters);

    char directory[UPDATE_TEXT_LEN] = {};
    if (UPDATE_NeedRelocate(pass->pszBinFile) == 1) {
        const std::string relocated = SYS_Path("/tmp/Program.bin");
        LOG_BOTH("update relocate %s -> %s\n", SYS_LogText(pass->pszBinFile).c_str(), relocated.c_str());
        const std::string copy = "cp -f " + SYS_ShellQuote(pass->pszBinFile) + " " + SYS_ShellQuote(relocated);
        // cp writes through a link at its destination.
        (void)SYS_RemoveLink(relocated);
        result = FUNC_System(copy);
        if (result != 0) {
            LOG_ONLY("relocate cmd %s failed.\n", SYS_LogText(copy).c_str());
            return result;
        }
        std::snprintf(directory, sizeof directory, "%s", SYS_Path("/tmp").c_str());
    } else {
        result = UPDATE_GetBinDir(pass->pszBinFile, directory, sizeof directory);
        if (result != 0) {
            return result;
        }
    }

    // Both names are cut to 512 characters.
    const std::string linkName = std::string(directory) + "/ln" + pass->pszImageName;
    const std::string binName = std::string(directory) + "/Program.bin";
    std::snprintf(link->szLinkName, sizeof link->szLinkName, "%s", linkName.substr(0, 512).c_str());
    std::snprintf(link->szBinName, sizeof link->szBinName, "%s", binName.substr(0, 512).c_str());
    struct stat existing {};
    if (lstat(link->szLinkName, &existing) != 0) {
        result = FUNC_CreateHardLink(link);
        if (result != 0) {
            return result;
        }
        link->iRenameFlag = 1;
    }

    UPDATE_SetRate(20);
    UPDATE_SetRelaunchRunning(true);
    result = UPDATE_LaunchUpdate(directory, parameters);
    UPDATE_SetRelaunchRunning(false);
    return result;
}
