// Program entry, applet dispatch and the report of a run.
#pragma once
#include "common/update_para.h"
#include "update/run_services.h"  // the run's services, for callers of the entry

// The whole run; its result is the exit status.
int update(int argc, char** argv);

using UPDATE_APPLET_MAIN_F = int (*)(int argc, char** argv);
struct APPLET_ENTRY_S {
    const char* pszName;
    UPDATE_APPLET_MAIN_F pfnEntry;
};
UPDATE_APPLET_MAIN_F FUNC_FindApplet(const char* word);

// "Start update process: %s" with the command line (a password and a URL's query values
// masked), then the request's line (log only).
void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* request);
void UPDATE_ReportResult(const UPDATE_PARA_S* request);
// Boot-environment repair requested with "-fix": nothing to repair in this system.
int UPDATE_RepairBootEnv(unsigned short value);
