// fwpack's side of signed packages: the sign command, and the signature as create, info
// and verify show it.
#pragma once
#include <string>
#include <vector>

#include "package/signature.h"

// Exit statuses of verify --key beside 0 (good), 1 (damaged) and 2 (command line).
inline constexpr int FWPACK_OTHER_KEY = 3;  // signed, by a key not given
inline constexpr int FWPACK_UNSIGNED = 4;   // not signed

bool FWPACK_LoadPublicKeys(const std::vector<std::string>& paths, std::vector<PKG_PUBLIC_KEY_S>* keys,
                           std::string* error);
// The signature of a package file, against keys (none: only whether and by whom it is signed).
PKG_SIG_RESULT_S FWPACK_CheckSignature(const std::string& path, const std::vector<PKG_PUBLIC_KEY_S>& keys);
// "good, signed by key ID", "signed by key ID", "unsigned", "DAMAGED: why".
std::string FWPACK_SignatureText(const PKG_SIG_RESULT_S& result);
// The exit status of verify --key for a result.
int FWPACK_SignatureStatus(const PKG_SIG_RESULT_S& result);
// Signs a package built in memory (create --sign-key).
bool FWPACK_SignBytes(std::vector<uint8_t>* bytes, const std::string& keyPath, std::string* error);
