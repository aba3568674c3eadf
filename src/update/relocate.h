// The relaunch through a package's update program, and the words it is given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/update_para.h"

inline constexpr size_t UPDATE_TEXT_LEN = 512;  // package names, parameter text, commands

void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* request);
// Remote name and local package path, each UPDATE_TEXT_LEN bytes.
void UPDATE_GetPackageName(const UPDATE_PARA_S* request, char* remote, char* local);
// Hands a request with words this program does not know to the package's update program.
int RelocateUpdate(UPDATE_PARA_S* request, const char* words);
// Its two halves: the refusals before anything is fetched (0 when the request may go on),
// then the fetch, the checks, the unpacking and the launch.
int UPDATE_CheckRelaunch(UPDATE_PARA_S* request);
int UPDATE_RelaunchPackage(UPDATE_PARA_S* request, const char* words);
// The parameter text (UPDATE_TEXT_LEN bytes) for the relaunched program.
void UPDATE_EncodePara(const UPDATE_PARA_S* request, const char* words, char* text);
void UPDATE_AppendImageWord(uint32_t mask, int strict, char* text);
void UPDATE_AppendFlagWords(uint16_t force, uint16_t reboot, char* text);
// Runs /tmp/busybox update on the package in directory and waits for it.
[[nodiscard]] int UPDATE_LaunchUpdate(const char* directory, const char* text);
// True for a run started by a relaunch (it carries "-loop"); such a run never relaunches.
bool UPDATE_IsRelaunchedRun(int argc, char** argv);
// Whether this process runs one pass for another update program (set by the entry):
// such a run leaves progress 100 and the update record to the program that started it.
void UPDATE_SetRelaunchedRun(bool relaunched);
bool UPDATE_InRelaunchedRun();
