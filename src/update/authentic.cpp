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
#include "update/relaunch.h"
#include "update/run_services.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

int Refuse(const char* path, const char* why, const std::string& detail) {
    LOG_BOTH("package %s refused: %s%s\n", SYS_LogText(path).c_str(), why, SYS_LogText(detail).c_str());
    UPDATE_CleanAll();
    return COM_ERR_CHECKSUM;
}

}  // namespace

bool UPDATE_DeviceIsKeyed() { return PKG_TrustedKeys().Keyed(); }

int UPDATE_TakePackageIntoRam(char* path, size_t size) {
    struct stat status {};
    if (!UPDATE_DeviceIsKeyed() || stat(path, &status) != 0 || UPDATE_NeedRelocate(path) != 1) {
        return 0;
    }
    return PKG_RelocatePackage(path, size);
}

int UPDATE_CheckAuthentic(const char* path, uint32_t crcNum, bool checkCrc) {
    const PKG_TRUSTED_KEYS_S& trusted = PKG_TrustedKeys();
    if (!trusted.Keyed()) {
        return 0;
    }
    for (const std::string& unusable : trusted.unusable) {
        LOG_ONLY("trusted key %s cannot be used\n", SYS_LogText(unusable).c_str());
    }
    UniqueFd fd = PKG_OpenPackage(path);
    if (!fd) {
        return Refuse(path, "its signature cannot be checked", ": cannot be opened");
    }
    const PKG_SIG_RESULT_S checked = PKG_CheckSignature(fd.get(), trusted.keys);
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
    if (checkCrc && checked.uiCrc != crcNum) {
        LOG_ONLY("Read head crc: %u, count file crc: %u.\n", crcNum, checked.uiCrc);
        return UPDATE_ChecksumFailed();
    }
    LOG_BOTH("package %s is signed by trusted key %s\n", SYS_LogText(path).c_str(),
             PKG_ShortKeyId(checked.keyId).c_str());
    return 0;
}

bool UPDATE_FailureKeepsDeviceRunning() {
    return UPDATE_DeviceIsKeyed() && !UPDATE_IsRelaunchedRun() && !COM_DeviceTouched();
}

int UPDATE_CheckDirectUpdateAllowed() {
    if (!UPDATE_DeviceIsKeyed()) {
        return 0;
    }
    LOG_BOTH("direct image update refused: this device takes only signed packages, and a raw image carries no "
             "signature\n");
    return COM_ERR;
}
