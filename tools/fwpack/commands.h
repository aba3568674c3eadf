// The commands of fwpack and what they share: each command takes its argv (argv[0] its
// name) and returns the exit status (CLI_OK, CLI_FAILED, CLI_USAGE).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/profile.h"
#include "package/package_file.h"

int FWPACK_Create(int argc, char** argv);
int FWPACK_Info(int argc, char** argv);
int FWPACK_Verify(int argc, char** argv);
int FWPACK_Extract(int argc, char** argv);
int FWPACK_Sign(int argc, char** argv);
int FWPACK_Diff(int argc, char** argv);
int FWPACK_Profiles(int argc, char** argv);

class FWPACK_AtomicFile;
struct PKG_DESC_S;
// The package desc describes, streamed into out's temporary file (create's writer); its
// checksum in *crc. false with *error set.
bool FWPACK_WritePackage(const PKG_DESC_S& desc, FWPACK_AtomicFile* out, uint32_t* crc, std::string* error);

inline constexpr char FWPACK_PROGRAM[] = "fwpack";

// Prints "fwpack: MESSAGE" on standard error; returns CLI_FAILED.
int FWPACK_Error(const std::string& message);

// The --profile row of every command's option table.
CLI_OPTION_S FWPACK_ProfileOption();
// The profile --profile names (default: the one the device build selects). CLI_PARSED, or
// a usage error that lists the built-in keys.
int FWPACK_SelectProfile(const CLI_COMMAND_S& command, const CLI_ARGS_S& args, const DEVICE_PROFILE_S** profile,
                         uint32_t* key);
// The table position a word names: a number, or a role of the profile ("kernel",
// "update_tool", "custom_package", ...). false with *error set ("unknown image position
// 'kernell' (uboot, config, kernel, ...)").
bool FWPACK_PositionOf(const std::string& word, const DEVICE_PROFILE_S* profile, uint32_t* position,
                       std::string* error);
// Opens a package for reading ("-": standard input); false with *error set when it cannot
// be read or is no package at all ("PATH: not a firmware package: REASON").
bool FWPACK_OpenPackage(const std::string& path, PKG_PackageFile* package, std::string* error);
