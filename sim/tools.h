// The device's own flash tools, emulated on the simulated device's flash.
#pragma once

// argv[0] is the tool's name: nandwrite, nandwrite_mboot or ubiupdatevol. The device
// root comes from UPDATE_SYSROOT. Returns the tool's exit status.
int SIM_Tool(int argc, char** argv);
