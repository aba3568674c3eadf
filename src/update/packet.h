// Package application in passes, and the package hard link of a self-update pass.
#pragma once
#include <cstdint>

#include "common/update_para.h"
#include "package/package_reader.h"

struct UPDATE_PASS_S {
    const UPDATE_PARA_S* pstUpdatePara;
    uint32_t uiPassMask;
    const char* pszImageName;
    const char* pszBinFile;
    const FILE_TABLE_S* pstFileStruct;
    uint32_t uiCrcNum;
};

struct UPDATE_LINK_S {
    char szLinkName[513];
    char szBinName[513];
    int32_t iRenameFlag;
};

[[nodiscard]] int UPDATE_LoadPacket(UPDATE_PASS_S* pass);
[[nodiscard]] int UPDATE_LoadPass(UPDATE_PASS_S* pass);

// The same with another runner of one pass in place of UPDATE_LoadPassImages (tests).
using UPDATE_PASS_RUNNER_F = int (*)(UPDATE_PASS_S* pass, UPDATE_LINK_S* link);
int UPDATE_LoadPacketWith(UPDATE_PASS_S* pass, UPDATE_PASS_RUNNER_F runner);
int UPDATE_LoadPassWith(UPDATE_PASS_S* pass, UPDATE_PASS_RUNNER_F runner);
[[nodiscard]] int FUNC_CreateHardLink(const UPDATE_LINK_S* link);
