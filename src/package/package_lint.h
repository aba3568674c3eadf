// Judging a package as the recorder would, before a device ever sees it: every way in
// which the device refuses, misreads or only partly applies a package, as findings.
// Pure functions over the package's bytes and a profile; no I/O, no log lines, so the
// package tool, the update tool and tests share one set of rules.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/package_format.h"

enum PKG_SEVERITY_E : uint32_t {
    PKG_SEVERITY_ERROR = 0,    // the device refuses the package or writes what it should not
    PKG_SEVERITY_WARNING = 1,  // the device accepts it, but not as its maker may think
};

struct PKG_FINDING_S {
    PKG_SEVERITY_E eSeverity;
    std::string strText;  // one line, no line end; bytes from the package shown as \xNN
};

// What the linter needs to know of a package file.
struct PKG_VIEW_S {
    const uint8_t* pHead = nullptr;  // the file's first bytes: at least its first 2052, or all of it
                                     // (the table records past the count are judged as far as they reach)
    size_t headLength = 0;
    uint64_t ullFileSize = 0;
    uint32_t uiCount = 0;    // count as stored at offset 2048
    uint32_t uiEntries = 0;  // the entries that lie inside the file, from position 0
    // The entry at a position below uiEntries, decoded. A reader may fetch it from the file
    // when asked, so that a table of any size is judged in little memory; entries are asked
    // for in position order, with a few positions of the profile asked for again at the end.
    std::function<FILE_STRUCT_S(uint32_t position)> entry;
    bool bCrcCounted = false;  // uiCrcCounted holds the package checksum of the file
    uint32_t uiCrcCounted = 0;
};

// Empty when the bytes look like a firmware package at all (at least 4096 bytes, a
// non-empty head with fields separated by "$"); otherwise why not, e.g. "the version head
// is empty". Decides whether anything else about the file is worth saying. Bytes the device
// takes as they are (a tab, UTF-8) never make a file "not a package": the lint warns of them.
std::string PKG_NotPackageReason(const PKG_VIEW_S& view);

// Every finding for the package on the profile, errors and warnings in file order.
std::vector<PKG_FINDING_S> PKG_Lint(const PKG_VIEW_S& view, const DEVICE_PROFILE_S* profile);

// Package texts as one printable line: bytes outside printable ASCII and "\" as \xNN.
std::string PKG_Printable(std::string_view text);
// A checksum or other 32-bit value as the tools print it: "0x" and eight upper-case digits.
std::string PKG_Hex32(uint32_t value);
// True when every byte is printable ASCII (0x20 to 0x7E).
bool PKG_IsPrintableAscii(std::string_view text);
