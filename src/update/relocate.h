// A request with words this program does not know, handed to the package's update program.
#pragma once
#include "common/update_para.h"

// Hands a request with words this program does not know to the package's update program.
int RelocateUpdate(UPDATE_PARA_S* request, const char* words);
// Its two halves: the refusals before anything is fetched (0 when the request may go on),
// then the fetch, the checks, the unpacking and the launch.
int UPDATE_CheckRelaunch(UPDATE_PARA_S* request);
int UPDATE_RelaunchPackage(UPDATE_PARA_S* request, const char* words);
