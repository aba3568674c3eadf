// fwpack's side of signed packages: the sign command, and the signature as create, info
// and verify show it.
#pragma once
#include <string>
#include <vector>

#include "package/signature.h"

class FWPACK_AtomicFile;

// Exit statuses of verify --key beside 0 (good), 1 (damaged) and 2 (command line): the
// signature's verdicts a release script tells apart.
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
// Streams the package in, signed by key, into target's temporary file (the caller commits
// it); the signed package's checksum in *crc. false with *error set.
bool FWPACK_SignInto(const std::string& in, FWPACK_AtomicFile* target, const PKG_SIGNING_KEY_S& key, uint32_t* crc,
                     std::string* error);
