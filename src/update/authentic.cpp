/*
 * Decides whether a package may be used on a device that holds trusted keys; on a keyless device
 * the steps here return 0 without opening it. UPDATE_TakePackageIntoRam comes first, since it may
 * replace the path with that of a copy. UPDATE_CheckAuthentic then opens that path once and puts
 * its questions to the one descriptor: ownership, signature, checksum, form of the head. The first
 * wrong answer ends the check, mostly through Refuse, which logs the reason and cleans up.
 */
#include "update/authentic.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/application.h"
#include "common/result.h"
#include "package/location.h"
#include "package/package_reader.h"
#include "package/signature.h"
#include "package/trusted_keys.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"
#include "update/relaunch.h"
#include "update/run_services.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// why and detail are printed with nothing between them, so the caller supplies the colon and blank
// in one or the other. why is printed as it stands and should be a fixed text, while path and
// detail pass through SYS_LogText.
int Refuse(const char* path, const char* why, const std::string& detail) {
    LOG_BOTH("package %s refused: %s%s\n", SYS_LogText(path).c_str(), why, SYS_LogText(detail).c_str());
    UPDATE_CleanAll();
    return COM_ERR_CHECKSUM;
}

}  // namespace

bool UPDATE_DeviceIsKeyed() { return PKG_TrustedKeys().Keyed(); }

namespace {

// Everything of the device's trust that gives no key, named in the log with the reason.
void LogUntakenKeys(const PKG_TRUSTED_KEYS_S& trusted) {
    // These lines are notes and refuse nothing: the check goes on as long as one usable key is
    // left.
    const std::string folder = SYS_Path(PKG_TRUSTED_KEY_DIR);
    if (trusted.bFolderIgnored) {
        LOG_ONLY("key folder %s is not read: this build trusts its built-in keys alone\n", folder.c_str());
    }
    if (!trusted.strFolderProblem.empty()) {
        LOG_ONLY("key folder %s gives no key: %s\n", folder.c_str(), trusted.strFolderProblem.c_str());
    }
    for (const std::string& skipped : trusted.skipped) {
        LOG_ONLY("key file not taken: %s\n", SYS_LogText(skipped).c_str());
    }
    for (const std::string& unusable : trusted.unusable) {
        LOG_ONLY("trusted key %s cannot be used\n", SYS_LogText(unusable).c_str());
    }
}

// Why a keyed device holds no key it could check a signature with.
std::string NoKeyReason(const PKG_TRUSTED_KEYS_S& trusted) {
    const std::string folder = SYS_Path(PKG_TRUSTED_KEY_DIR);
    if (!trusted.strFolderProblem.empty()) {
        return ": the key folder " + folder + " gives none (" + trusted.strFolderProblem + ")";
    }
    // One skipped file and two unusable keys give "holds 3 file(s), none of them a usable key".
    // That wording is true only when trusted.keys is empty, the one case in which this is called.
    const size_t untaken = trusted.skipped.size() + trusted.unusable.size();
    return ": the key folder " + folder + " holds " +
           (untaken == 0 ? std::string("no key file") : std::to_string(untaken) + " file(s), none of them a usable key");
}

}  // namespace

int UPDATE_TakePackageIntoRam(char* path, size_t size, bool* copied) {
    *copied = false;
    if (!UPDATE_DeviceIsKeyed()) {
        return 0;
    }
    bool notRegular = false;
    UniqueFd fd = SYS_OpenRegularFile(path, &notRegular);
    if (!fd) {
        return 0;
    }
    std::string why;
    // A package that must be relocated anyway ends the condition before the ownership check, so
    // why stays empty and the log line below is left out.
    if (UPDATE_NeedRelocate(path) == 0 && SYS_CheckOwnFile(fd.get(), path, SYS_ANY_NAMES, &why)) {
        return 0;
    }
    if (!why.empty()) {
        LOG_ONLY("package %s can be changed by others (%s): it is copied first\n", SYS_LogText(path).c_str(),
                 SYS_LogText(why).c_str());
    }
    fd.reset();
    // The copy works from the path, so the descriptor above is already closed. After a failed copy
    // *copied stays false.
    const int result = PKG_RelocatePackage(path, size, /*digest=*/true);
    *copied = result == 0;
    return result;
}

int UPDATE_CheckAuthentic(const char* path, uint32_t crcNum, bool checkCrc, bool forUse) {
    const PKG_TRUSTED_KEYS_S& trusted = PKG_TrustedKeys();
    if (!trusted.Keyed()) {
        return 0;
    }
    LogUntakenKeys(trusted);
    // Keyed() can be true with no usable key, for instance when the key folder gives none. Passing
    // such a device as keyless would let unsigned packages through.
    if (trusted.keys.empty()) {
        return Refuse(path, "this device trusts no usable key", NoKeyReason(trusted));
    }
    UniqueFd fd = PKG_OpenPackage(path);
    if (!fd) {
        return Refuse(path, "its signature cannot be checked", ": cannot be opened");
    }
    std::string why;
    // Asked of the open descriptor, so the answer concerns the very file whose signature is read
    // next.
    if (forUse && !SYS_CheckOwnFile(fd.get(), path, SYS_ANY_NAMES, &why)) {
        return Refuse(path, "others can change it after the check: ", why);
    }
    const PKG_SIG_RESULT_S checked = PKG_CheckPackageSignature(fd.get(), path, trusted.keys);
    // Only PKG_SIG_GOOD leaves the switch for the checks below; the other statuses listed return a
    // refusal.
    switch (checked.eStatus) {
    case PKG_SIG_GOOD:
        break;
    case PKG_SIG_UNSIGNED:
        return Refuse(path, "it is not signed, and this device takes only packages signed by its keys", "");
    case PKG_SIG_OTHER_KEY:
        return Refuse(path, "it is signed by a key this device does not trust: ", PKG_ShortKeyId(checked.keyId));
    case PKG_SIG_DAMAGED:
        return Refuse(path, "it does not match its signature: ", checked.strReason);
    case PKG_SIG_UNREADABLE:
        return Refuse(path, "its signature cannot be checked: ", checked.strReason);
    }
    // The sum was counted during the signature check, so no further read is needed. With checkCrc
    // false the comparison is skipped, but the head check below still runs with the counted sum.
    if (checkCrc && checked.uiCrc != crcNum) {
        LOG_ONLY("Read head crc: %u, count file crc: %u.\n", crcNum, checked.uiCrc);
        return UPDATE_ChecksumFailed();
    }
    // The signature leaves the head's checksum text out: only its one form is taken.
    if (!PKG_CheckCanonicalHead(fd.get(), checked.uiCrc, &why)) {
        return Refuse(path, "", why);
    }
    LOG_BOTH("package %s is signed by trusted key %s\n", SYS_LogText(path).c_str(),
             PKG_ShortKeyId(checked.keyId).c_str());
    return 0;
}

// The answer can change during a run, because COM_DeviceTouched is asked at the time of the call:
// ask after the failure, not ahead of it.
bool UPDATE_FailureKeepsDeviceRunning() {
    return UPDATE_DeviceIsKeyed() && !UPDATE_IsRelaunchedRun() && !COM_DeviceTouched();
}

int UPDATE_CheckDirectUpdateAllowed() {
    if (!UPDATE_DeviceIsKeyed()) {
        return 0;
    }
    // Unlike Refuse, this removes no files and returns COM_ERR instead of the checksum code.
    LOG_BOTH("direct image update refused: this device takes only signed packages, and a raw image carries no "
             "signature\n");
    return COM_ERR;
}
