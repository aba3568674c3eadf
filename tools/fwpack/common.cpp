/*
 * Settles what the commands need before their own work: the device profile, the table position
 * behind a word, and an opened package. A word that fits nothing becomes a message listing the
 * accepted ones. Profile selection reports its usage error itself, while the position and package
 * helpers return false and leave printing *error to the caller. Roles are looked up in a profile,
 * so the profile is selected first.
 */
#include <cinttypes>
#include <cstdio>

#include "commands.h"
#include "package/delta_format.h"
#include "fwpack/output.h"
#include "package/package_format.h"
#include "package/signature.h"
#include "platform/sys_number.h"

int FWPACK_Error(const std::string& message) { return CLI_Fail(FWPACK_PROGRAM, message); }

CLI_OPTION_S FWPACK_ProfileOption() {
    // Static, so the pointer from c_str() stays valid after the return.
    static const std::string help = "the device profile whose table positions count (default " +
                                    std::to_string(DEVICE_PROFILE_KEY) + ")";
    return {"profile", "KEY", help.c_str()};
}

int FWPACK_SelectProfile(const CLI_COMMAND_S& command, const CLI_ARGS_S& args, const DEVICE_PROFILE_S** profile,
                         uint32_t* key) {
    const std::string text = args.Value("profile", std::to_string(DEVICE_PROFILE_KEY));
    uint64_t value = 0;
    // *key is written only when the text is a number and a profile answers to it.
    if (SYS_ParseNumber(text, UINT32_MAX, &value) &&
        COM_SelectDeviceProfileKey(static_cast<uint32_t>(value), profile) == 0) {
        *key = static_cast<uint32_t>(value);
        return CLI_PARSED;
    }
    std::vector<std::string> keys;
    for (uint32_t candidate = 0; candidate < 256; ++candidate) {
        if (UPDATE_FindProfile(candidate) != nullptr) {
            keys.push_back(std::to_string(candidate));
        }
    }
    return CLI_UsageError(command, CLI_UnknownName("profile", text, keys));
}

bool FWPACK_PositionOf(const std::string& word, const DEVICE_PROFILE_S* profile, uint32_t* position,
                       std::string* error) {
    uint64_t number = 0;
    // The limit keeps (position + 1) * PKG_ENTRY_LEN within 32 bits. A larger number falls through
    // to the role names and ends as an unknown position.
    if (SYS_ParseNumber(word, UINT32_MAX / PKG_ENTRY_LEN - 1, &number)) {
        *position = static_cast<uint32_t>(number);
        return true;
    }
    if (PKG_PositionFromRole(profile, word, position)) {
        return true;
    }
    // The signature's entry has a place of its own, on every profile.
    if (word == "signature") {
        *position = PKG_SIGNATURE_POSITION;
        return true;
    }
    // So has a delta package's body.
    if (word == "delta") {
        *position = PKG_DELTA_POSITION;
        return true;
    }
    std::vector<std::string> names = PKG_RoleNames(profile);
    names.emplace_back("signature");
    names.emplace_back("delta");
    names.emplace_back("a table position");
    *error = CLI_UnknownName("image position", word, names);
    return false;
}

bool FWPACK_OpenPackage(const std::string& path, PKG_PackageFile* package, std::string* error) {
    std::string input;
    if (!FWPACK_InputPath(path, &input, error) || !package->Open(input, error)) {
        return false;
    }
    // A file that opens may still be no package, so this reason is asked for separately.
    const std::string reason = package->NotPackageReason();
    if (!reason.empty()) {
        *error = path + ": not a firmware package: " + reason;
        return false;
    }
    return true;
}
