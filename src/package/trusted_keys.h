// The public keys this device trusts: the keys compiled into the build (CMake option
// UPDATE_TRUSTED_KEYS) and the PEM files of /etc/update/keys (*.pem). A device that has
// either is a keyed device: it takes only packages signed by one of its keys.
//
// Built-in keys pin: a build that has them trusts them alone and never reads the folder,
// unless it was built to (UPDATE_KEY_FOLDER_BESIDE_BUILTIN). A key folder in any form (a
// folder, a file, a link, dangling or not) makes the device keyed; what it holds that is
// not a usable key is named, never taken, and never turns the checks off.
#pragma once
#include <string>
#include <vector>

#include "package/signature.h"

inline constexpr char PKG_TRUSTED_KEY_DIR[] = "/etc/update/keys";
// The most a key file may hold: a PEM public key is a few hundred bytes.
inline constexpr size_t PKG_KEY_FILE_MAX = 64 * 1024;

struct PKG_TRUSTED_KEYS_S {
    std::vector<PKG_PUBLIC_KEY_S> keys;  // the usable ones
    // Key files taken that hold no usable key ("FILE: why"): they still make the device a
    // keyed one, so a damaged key file never turns signature checks off.
    std::vector<std::string> unusable;
    // What the folder holds and was not taken ("FILE: why"): another name, not a regular
    // file, too large.
    std::vector<std::string> skipped;
    bool bFolder = false;           // the key folder is there in some form and was read
    std::string strFolderProblem;   // why the folder gives no keys at all (not a folder), or ""
    bool bFolderIgnored = false;    // the folder is there, and this build trusts its own keys alone
    bool Keyed() const { return !keys.empty() || !unusable.empty() || bFolder; }
};

// Reads the keys once per process (later calls answer the same).
const PKG_TRUSTED_KEYS_S& PKG_TrustedKeys();
// Reads them again (tests change the device root within one process).
PKG_TRUSTED_KEYS_S PKG_LoadTrustedKeys();
// The same from the given built-in key texts; readFolder: whether the folder is read
// beside built-in keys (a build without built-in keys always reads it).
PKG_TRUSTED_KEYS_S PKG_LoadTrustedKeysFrom(const std::vector<std::string>& builtin, bool readFolder);
// The keys compiled into this build, as PEM texts.
std::vector<std::string> PKG_BuiltinKeyTexts();
// Whether this build reads the key folder beside its built-in keys.
bool PKG_ReadsKeyFolderBesideBuiltin();
