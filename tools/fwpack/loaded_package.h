// fwpack's shared pieces: a package file read into memory, command-line helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/package_format.h"
#include "package/package_lint.h"

// Exit statuses of every fwpack command.
inline constexpr int FWPACK_OK = 0;
inline constexpr int FWPACK_FAILED = 1;  // a refused package, a file that cannot be read or written
inline constexpr int FWPACK_USAGE = 2;

// Prints "fwpack: MESSAGE" on stderr; returns FWPACK_FAILED.
int FWPACK_Error(const std::string& message);

bool FWPACK_ReadFile(const std::string& path, std::vector<uint8_t>* data, std::string* error);
bool FWPACK_WriteFile(const std::string& path, const std::vector<uint8_t>& data, size_t offset, size_t length,
                      std::string* error);
// The built-in profile of a key given as text.
bool FWPACK_SelectProfile(const std::string& key, const DEVICE_PROFILE_S** profile);

// A package file as the device would meet it: all its bytes, its table and its checksum.
struct LoadedPackage {
    std::string path;
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    std::vector<FILE_STRUCT_S> entries;  // the entries inside the file, from position 0
    uint32_t crcCounted = 0;

    PKG_VIEW_S View() const;
    PKG_HEAD_FIELDS_S Head() const;
    std::vector<std::string> Boards() const;  // the compatibility list, split at "$"
    uint64_t Size() const { return bytes.size(); }
};

// Reads the file; false with *error set when it cannot be read, or is not a package at
// all ("not a firmware package: REASON").
bool FWPACK_LoadPackage(const std::string& path, LoadedPackage* package, std::string* error);

// Words of a command: flags, options with a value, and the rest in order. Unknown
// words starting with "-" are refused.
struct CommandWords {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // in the order given
    std::vector<std::string> flags;
    bool help = false;

    bool Has(const std::string& flag) const;
    // The last value of an option, or fallback.
    std::string Value(const std::string& option, const std::string& fallback) const;
};
bool FWPACK_SplitWords(int argc, char** argv, const std::vector<std::string>& valueOptions,
                       const std::vector<std::string>& flagOptions, CommandWords* words, std::string* error);
