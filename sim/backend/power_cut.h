// Power loss on cue for the simulated device. ROOT/sim/power-cut holds N: the N-th flash
// request (an erase or a write, counted in ROOT/sim/flash-requests over every process of
// the device) is the last one. It is done in part, then every process of the device ends
// with SIGKILL at once, as when the power goes. Without the file requests are only counted.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace simdev {

// Counts one flash request; true when it is the one the power goes at. The caller then
// does the request in part and calls PowerOff. *counter is the caller's descriptor of the
// count file, opened here on first use (when it is below 0) and closed by the caller, so that
// the thousand requests of one erase do not open the file a thousand times.
bool CountFlashRequest(int* counter);

// Ends every process of the device (never a process outside it) and does not return.
[[noreturn]] void PowerOff();

// How much of a request is done when the power goes: the first half of a write, cut down
// to a page boundary; for an erase, the first half of its blocks and then half a block.
uint64_t PartialWriteLength(uint64_t length, uint64_t page);

// devsim run notes how the device's processes are reached, in ROOT/sim/device-run: the
// device's process space (called by its process 1, which ends the device on SIGUSR1), or,
// where the machine gives no process space, the process group the device runs in.
void RecordDeviceProcessSpace(const std::string& root);
void RecordDeviceProcessGroup(const std::string& root, pid_t group);

}  // namespace simdev
