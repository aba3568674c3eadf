// The command line: the request built from the words, the help text, the address checks.
#pragma once
#include <cstdint>

#include "common/update_para.h"

#include <string>

// Fills the request from the words; 0, or -1 when the first word's count check fails
// or a word was not recognised (collected in words, a zero-filled 512-byte buffer).
// A value longer than its field, or unrecognised words that do not fit the buffer, are
// never cut into another request: when overlong is given it receives the line that says
// which word does not fit (empty when all fit), and the caller refuses the request.
int UPDATE_ParseArgs(int argc, char** argv, UPDATE_PARA_S* request, char* words, std::string* overlong = nullptr);
// The image word a relaunch writes for exactly this mask (one kind, or the "all" set), or
// nullptr when it has none.
const char* UPDATE_WrittenImageWord(uint32_t mask);
void UPDATE_Usage();
int UPDATE_CheckRemoteAddr(const UPDATE_PARA_S* request);
int FUNC_CheckIpAddr(const char* text);
