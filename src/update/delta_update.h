// A delta package on the device: the full package it describes is rebuilt into
// /tmp/Program.bin from the images the partitions hold, before anything is stopped, erased or
// written, and from there on the request goes on with that package as with any other.
#pragma once

#include "update/package_steps.h"

// When the package is a delta: its checksum tested (a forced request too: the delta is only the
// way the package travels), the images it needs read back from their partitions and checked,
// the full package rebuilt into /tmp/Program.bin, its table read and, on a keyed device, its
// signature checked; the package's paths then name it. For the job, compat (PKG_COMPAT_LEN + 1
// bytes) and the package's head are read again from it too. 0 also for a package that is no
// delta (nothing is done); otherwise the failure's code after one line saying why: -4 for a
// damaged delta (the package and progress files removed, as after a wrong checksum), -1 for a
// device that does not hold the images the delta was made against.
[[nodiscard]] int UPDATE_UseDeltaPackage(UPDATE_PACKAGE_S& package, char* compat);
// The same for the relaunch, which reads no head here.
[[nodiscard]] int UPDATE_UseDelta(UPDATE_PACKAGE_S& package);
