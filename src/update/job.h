// The update job thread and the watch loop of the main thread.
#pragma once
#include "update/update_para.h"

int UPDATE_InitMutex();
int FUNC_CreateThread(void* (*routine)(void*), void* argument);
void* UPDATE_LoadUpdate(void* request);
int UPDATE_Watch();
