// The command line: the request built from the words, the help text, the address checks.
#pragma once
#include "common/update_para.h"

// Fills the request from the words; 0, or -1 when the first word's count check fails
// or a word was not recognised (collected in words, a zero-filled 512-byte buffer).
int UPDATE_ParseArgs(int argc, char** argv, UPDATE_PARA_S* request, char* words);
void UPDATE_Usage();
int UPDATE_CheckRemoteAddr(const UPDATE_PARA_S* request);
int FUNC_CheckIpAddr(const char* text);
