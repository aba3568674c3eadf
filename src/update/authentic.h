// Authentic packages: on a device that holds trusted keys, the one step that decides
// whether a package may be used at all. It runs before any program of the package runs,
// before the application is stopped, and before anything is erased, written or resealed.
// A device without keys skips it: it reads nothing and says nothing.
#pragma once
#include <cstddef>
#include <cstdint>

// True when the device trusts at least one key, holds a key file it cannot use, or has a
// key folder in any form.
bool UPDATE_DeviceIsKeyed();

// On a keyed device the package the writes read is a file no one but root can change:
// one that lies elsewhere (a stick, a network folder) or that another user could change
// (another owner, a mode that lets others write, a folder others can write) is first
// copied to /tmp/Program.bin, and that copy is its check (package_copy.h). path then names
// the copy and *copied is set. 0 (also on a keyless device, and for a path that is missing
// or not a regular file: the reading step refuses it at once), or the copy's -1.
[[nodiscard]] int UPDATE_TakePackageIntoRam(char* path, size_t size, bool* copied);

// The check. Keyless device: 0 at once. Keyed device: one read of the package (none when
// its copy just counted it) checks its signature against the trusted keys, when checkCrc
// its checksum against crcNum, and its head's one form. forUse: the package is the one the
// writes will read, so it must be a file no one else can change, checked on the descriptor
// that is read. 0 when all hold; otherwise -4 after one line saying why (log and console),
// the package and progress files removed as after a wrong checksum. A keyed device without
// one usable key refuses every package.
[[nodiscard]] int UPDATE_CheckAuthentic(const char* path, uint32_t crcNum, bool checkCrc, bool forUse);

// Whether a failed run leaves the recorder as it was and running: on a keyed device, a run
// (not a relaunched one, whose caller stopped the application) that failed before it
// stopped the application or changed anything. It then ends with its status and does not
// reboot: a reboot would stop recording for nothing, for anyone who can serve a file.
// A keyless device reboots after a failure as it always did.
bool UPDATE_FailureKeepsDeviceRunning();

// The direct single-image update carries no package to sign: 0 on a keyless device,
// otherwise -1 after saying so.
[[nodiscard]] int UPDATE_CheckDirectUpdateAllowed();
