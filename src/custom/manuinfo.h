// Manufacturing information of an OEM custom package: the device keeps its own identity
// lines (serial numbers, MAC address) and takes every other line from the package.
#pragma once

// Adapts the source (a host path, e.g. the mapped "/tmp/oem/manuinfo.txt") into
// "/tmp/oem/manuinfoTmp.txt" and hands that to "loadtools ... ManuInfo". 0 when there is no
// source or when it was adapted and loaded; else the adaptation's or loadtools' result.
int UPDATE_LoadManuInfo(const char* source);

// Copies source to destination line by line (pieces of at most 511 bytes), replacing each
// identity line by the device's line from /proc/nvram when it holds one. 0 or -1.
int UPDATE_AdaptManuInfo(const char* source, const char* destination);
