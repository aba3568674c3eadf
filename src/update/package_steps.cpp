#include "update/package_steps.h"

#include <string>

#include "common/profile.h"
#include "common/progress.h"
#include "common/result.h"
#include "package/package_reader.h"
#include "platform/sys_log.h"
#include "update/authentic.h"
#include "update/pass_check.h"
#include "update/record.h"
#include "update/relaunch.h"
#include "update/run_services.h"

static constexpr char LOG_MODULE[] = "update";

UPDATE_PASS_S UPDATE_PACKAGE_S::Pass() const {
    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = request;
    pass.pszBinFile = localPath.data();
    pass.pstFileStruct = &table;
    pass.uiCrcNum = crcNum;
    pass.bRelocated = relocated;
    return pass;
}

int UPDATE_CheckPackageAuthentic(UPDATE_PACKAGE_S& package) {
    char* path = package.localPath.data();
    if (package.handedOver) {
        const int result = UPDATE_TakePackageIntoRam(path, package.localPath.size(), &package.relocated);
        return result != 0 ? result : UPDATE_CheckAuthentic(path, 0, /*checkCrc=*/false, /*forUse=*/true);
    }
    const uint32_t expected = PKG_ParseCrcSum(PKG_SplitHead(package.head.data()).strCrcSum);
    return UPDATE_CheckAuthentic(path, expected, !UPDATE_SkipsChecksum(package.forceFlag), package.checkFlag != 1);
}

int UPDATE_ReadPackageTable(UPDATE_PACKAGE_S& package) {
    package.table = UPDATE_ReadFileStruct(package.localPath.data());
    if (!package.table) {
        LOG_BOTH("update failed! please try again!\n");
        return COM_ERR;
    }
    return 0;
}

int UPDATE_TestPackageCrc(UPDATE_PACKAGE_S& package) {
    if (UPDATE_SkipsChecksum(package.forceFlag) || UPDATE_CheckCrc(package.crcNum, package.localPath.data()) == 0) {
        return 0;
    }
    return package.handedOver ? UPDATE_SayChecksumFailed() : UPDATE_ChecksumFailed();
}

int UPDATE_CheckRequestImages(UPDATE_PACKAGE_S& package) {
    const UPDATE_PASS_S pass = package.Pass();
    std::string why;
    if (UPDATE_CheckRequest(&pass, &why) == 0) {
        return 0;
    }
    // A wrong checksum takes precedence over the reason in why, which is printed only when the
    // checksum holds or the request is forced.
    if (const int result = UPDATE_TestPackageCrc(package); result != 0) {
        return result;
    }
    LOG_BOTH("%s", why.c_str());
    return COM_ERR;
}

int UPDATE_CheckPackagePasses(UPDATE_PACKAGE_S& package) {
    UPDATE_PASS_S pass = package.Pass();
    return UPDATE_CheckPacket(&pass) == 0 ? 0 : COM_ERR;
}

void UPDATE_FinishRequest(UPDATE_PACKAGE_S& package) {
    const bool relaunched = UPDATE_IsRelaunchedRun();
    if (!relaunched && COM_IsWholeSet(package.updateType)) {
        UPDATE_WriteUpdateRecord(package.head.data());
    }
    if (!package.handedOver) {
        LOG_BOTH("done!\n");
        package.table.Reset();
        UPDATE_CleanPackage();
    }
    UPDATE_SetRate(99);
    if (relaunched) {
        UPDATE_SetStatus(0, 99, 1);  // finished, at 99
    } else {
        UPDATE_SetRate(100);
    }
}
