// Package application in passes: the passes a request takes, each carried out, or each
// checked before anything is erased.
#pragma once
#include <cstdint>

#include "common/update_para.h"
#include "package/package_reader.h"

struct UPDATE_PASS_S {
    const UPDATE_PARA_S* pstUpdatePara;
    uint32_t uiPassMask;
    const char* pszImageName;
    const char* pszBinFile;
    const PKG_FILE_TABLE_S* pstFileStruct;
    uint32_t uiCrcNum;
    // pszBinFile is this run's copy of a package that lay elsewhere (/tmp/Program.bin): the
    // program a pass is handed to is relaunched on /tmp, as after the pass's own copy.
    bool bRelocated;
};

struct UPDATE_LINK_S {
    char szLinkName[513];
    char szBinName[513];
    int32_t iRenameFlag;
};

[[nodiscard]] int UPDATE_LoadPacket(UPDATE_PASS_S* pass);
[[nodiscard]] int UPDATE_LoadPass(UPDATE_PASS_S* pass);
// UPDATE_CheckPass (pass_check.h) for every pass that UPDATE_LoadPacket would run for the
// request: 0, or -1 after the first refusal's message. Reads only.
int UPDATE_CheckPacket(UPDATE_PASS_S* pass);

// The passes of UPDATE_LoadPacket and UPDATE_LoadPass with another runner of one pass in
// place of UPDATE_LoadPassImages: UPDATE_CheckPacket's check, or a test's recorder.
using UPDATE_PASS_RUNNER_F = int (*)(UPDATE_PASS_S* pass, UPDATE_LINK_S* link);
int UPDATE_LoadPacketWith(UPDATE_PASS_S* pass, UPDATE_PASS_RUNNER_F runner);
int UPDATE_LoadPassWith(UPDATE_PASS_S* pass, UPDATE_PASS_RUNNER_F runner);
