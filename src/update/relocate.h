// Single instance, the move into RAM, and the relaunch through a package's update program.
#pragma once
#include "update/update_para.h"

int FUNC_CountPid(const char* name);
int UPDATE_RunFromMemory(char** argv);
void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* request);
int RelocateUpdate(UPDATE_PARA_S* request, const char* words);
