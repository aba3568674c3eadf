#include "update/self_update.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "update/packet.h"
#include "update/relaunch.h"

static constexpr char LOG_MODULE[] = "update";
// The hard link's lines carry the pass loop's source name (packet.cpp), as they always have.
static constexpr char kLinkModule[] = "update_comm";

int UPDATE_RunSelfUpdate(UPDATE_PASS_S* pass, UPDATE_LINK_S* link) {
    char parameters[UPDATE_TEXT_LEN] = {};
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    const FILE_STRUCT_S& tool = pass->pstFileStruct->Entry(PKG_UpdateToolPosition(profile));
    int result = UPDATE_UnpackUpdate(tool, pass->pszBinFile);
    if (result != 0) {
        return result;
    }

    UPDATE_AppendImageWord(pass->uiPassMask & ~IMAGE_MASK_UPDATE, UPDATE_WORD_OR_ALL, parameters);
    UPDATE_AppendFlagWords(pass->pstUpdatePara->usForceFlag, 0, parameters);
    LOG_BOTH("after encode, szUpdatePara: %s\n", parameters);

    char directory[UPDATE_TEXT_LEN] = {};
    if (pass->bRelocated) {
        std::snprintf(directory, sizeof directory, "%s", SYS_Path("/tmp").c_str());
    } else if (UPDATE_NeedRelocate(pass->pszBinFile) == 1) {
        char copy[PKG_NAME_LEN] = {};
        std::snprintf(copy, sizeof copy, "%s", pass->pszBinFile);
        result = PKG_RelocatePackage(copy, sizeof copy, /*digest=*/false);
        if (result != 0) {
            return result;
        }
        std::snprintf(directory, sizeof directory, "%s", SYS_Path("/tmp").c_str());
    } else {
        result = UPDATE_GetBinDir(pass->pszBinFile, directory, sizeof directory);
        if (result != 0) {
            return result;
        }
    }

    // Both names are cut to what their fields hold.
    const std::string linkName = std::string(directory) + "/ln" + pass->pszImageName;
    const std::string binName = std::string(directory) + "/Program.bin";
    std::snprintf(link->szLinkName, sizeof link->szLinkName, "%s", linkName.c_str());
    std::snprintf(link->szBinName, sizeof link->szBinName, "%s", binName.c_str());
    struct stat existing {};
    if (SYS_Lstat(link->szLinkName, &existing) != 0) {
        result = FUNC_CreateHardLink(link);
        if (result != 0) {
            return result;
        }
        link->iRenameFlag = 1;
    }

    UPDATE_SetRate(20);
    return UPDATE_LaunchUpdate(directory, parameters);
}

int FUNC_CreateHardLink(const UPDATE_LINK_S* link) {
    if (SYS_Link(link->szBinName, link->szLinkName) != 0) {
        LOG_BOTH_AS(kLinkModule, "failed to create hard link %s for %s, error %s\n", SYS_LogText(link->szLinkName).c_str(),
                 SYS_LogText(link->szBinName).c_str(), std::strerror(errno));
        return -1;
    }
    LOG_ONLY_AS(kLinkModule, "create hard link %s success\n", SYS_LogText(link->szLinkName).c_str());
    return 0;
}
