// Program entry, applet dispatch and the report of a run.
#pragma once
#include "common/update_para.h"
#include "update/run_services.h"  // the run's services, for callers of the entry

// The whole run; its result is the exit status.
int update(int argc, char** argv);

using APPLET_MAIN_F = int (*)(int argc, char** argv);
struct APPLET_ENTRY_S {
    const char* pszName;
    APPLET_MAIN_F pfnEntry;
};
APPLET_MAIN_F FUNC_FindApplet(const char* word);

void UPDATE_ReportResult(const UPDATE_PARA_S* request);
// Boot-environment repair requested with "-fix": nothing to repair in this system.
int UPDATE_RepairBootEnv(unsigned short value);
