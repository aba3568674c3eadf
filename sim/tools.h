// The device's own flash tools, emulated on the simulated device's flash.
#pragma once
#include <string_view>

// argv[0] is the tool's name: nandwrite, nandwrite_mboot or ubiupdatevol. The device
// root comes from UPDATE_SYSROOT. Returns the tool's exit status.
int SIM_Tool(int argc, char** argv);

// Whether devsim was started as one of the device's programs (ROOT/usr/sbin/nandwrite, a
// link to devsim), and that start: the device root taken from the program's path.
bool SIM_IsToolProgram(const char* argv0);
std::string_view SIM_ToolName(const char* argv0);
int SIM_ToolProgram(int argc, char** argv);
