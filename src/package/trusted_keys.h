// The public keys this device trusts: the PEM files of /etc/update/keys (*.pem) and the
// keys compiled into the build (CMake option UPDATE_TRUSTED_KEYS). A device that has
// either is a keyed device: it takes only packages signed by one of its keys.
#pragma once
#include <string>
#include <vector>

#include "package/signature.h"

inline constexpr char PKG_TRUSTED_KEY_DIR[] = "/etc/update/keys";

struct PKG_TRUSTED_KEYS_S {
    std::vector<PKG_PUBLIC_KEY_S> keys;  // the usable ones
    // Key files that hold no usable key: they still make the device a keyed one, so a
    // damaged key file never turns signature checks off.
    std::vector<std::string> unusable;
    bool Keyed() const { return !keys.empty() || !unusable.empty(); }
};

// Reads the keys once per process (later calls answer the same).
const PKG_TRUSTED_KEYS_S& PKG_TrustedKeys();
// Reads them again (tests change the device root within one process).
PKG_TRUSTED_KEYS_S PKG_LoadTrustedKeys();
// The keys compiled into this build, as PEM texts.
std::vector<std::string> PKG_BuiltinKeyTexts();
