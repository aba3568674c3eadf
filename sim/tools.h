// The device's own flash tools, emulated on the simulated device's flash.
#pragma once

// argv[0] is the tool's name (nandwrite, nandwrite_mboot or ubiupdatevol), or the path of the
// device's program ROOT/usr/sbin/NAME, which names the device too. Otherwise the device root
// comes from UPDATE_SYSROOT. Returns the tool's exit status.
int SIM_Tool(int argc, char** argv);
