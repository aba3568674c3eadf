// Program entry, applet dispatch and the services of the run sequence.
#pragma once
#include "update/update_para.h"

// The whole run; its result is the exit status.
int update(int argc, char** argv);

using APPLET_MAIN_F = int (*)(int argc, char** argv);
struct APPLET_ENTRY_S {
    const char* pszName;
    APPLET_MAIN_F pfnEntry;
};
APPLET_MAIN_F FUNC_FindApplet(const char* word);

void FUNC_Reboot();
void UPDATE_StopApp();
bool UPDATE_IsAppStopped();
void UPDATE_CleanPackage();
void UPDATE_CleanAll();
void UPDATE_ReportResult(const UPDATE_PARA_S* request);
// Boot-environment repair requested with "-fix": nothing to repair in this system.
int UPDATE_RepairBootEnv(unsigned short value);
