// Authentic packages: on a device that holds trusted keys, the one step that decides
// whether a package may be used at all. It runs before any program of the package runs,
// before the application is stopped, and before anything is erased, written or resealed.
// A device without keys skips it: it reads nothing and says nothing.
#pragma once
#include <cstddef>
#include <cstdint>

// True when the device trusts at least one key (or holds a key file it cannot read).
bool UPDATE_DeviceIsKeyed();

// On a keyed device, a package that lies outside RAM (a stick, a network folder) is
// copied to /tmp/Program.bin before anything of it is read, so the bytes checked are the
// bytes used: path then names the copy. 0 (also on a keyless device, and for a path
// that does not exist: the reading step reports that), or the copy command's result.
[[nodiscard]] int UPDATE_TakePackageIntoRam(char* path, size_t size);

// The check. Keyless device: 0 at once. Keyed device: one read of the package checks its
// signature against the trusted keys and, when checkCrc, its checksum against crcNum. 0
// when both hold; otherwise -4 after one line saying why (log and console), the package
// and progress files removed as after a wrong checksum.
[[nodiscard]] int UPDATE_CheckAuthentic(const char* path, uint32_t crcNum, bool checkCrc);

// Whether a failed run leaves the recorder as it was and running: on a keyed device, a run
// (not a relaunched one, whose caller stopped the application) that failed before it
// stopped the application or changed anything. It then ends with its status and does not
// reboot: a reboot would stop recording for nothing, for anyone who can serve a file.
// A keyless device reboots after a failure as it always did.
bool UPDATE_FailureKeepsDeviceRunning();

// The direct single-image update carries no package to sign: 0 on a keyless device,
// otherwise -1 after saying so.
[[nodiscard]] int UPDATE_CheckDirectUpdateAllowed();
