// The update job thread, the watch loop of the main thread, and the boot loader dialogue.
#pragma once
#include "common/update_para.h"

inline constexpr unsigned UPDATE_WATCH_LIMIT = 600;  // idle seconds before the watch gives up
inline constexpr size_t UPDATE_ANSWER_LEN = 512;

int UPDATE_InitMutex();
int FUNC_CreateThread(void* (*routine)(void*), void* argument);
// Thread body: carries out one package update; its outcome is the job status.
void* UPDATE_LoadUpdate(void* request);
int UPDATE_Watch();
// The watch loop: 0 when the watched work finished, its error code when it failed (said as
// "err:%d!" when report is set), -5 after the idle limit.
int UPDATE_WatchStatus(bool report);
int UPDATE_ConfirmUboot();
// Reads one line from standard input (carriage return ends it; so does the end of input).
int FUNC_ReadLine(char* buffer);
