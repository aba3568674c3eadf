#include "update/relocate.h"

#include <cstdio>
#include <cstring>

#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "common/result.h"
#include "package/location.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/unpack.h"
#include "platform/sys_io.h"
#include "platform/sys_log.h"
#include "platform/unique_fd.h"
#include "transfer/load_remote.h"
#include "update/args.h"
#include "update/authentic.h"
#include "update/delta_update.h"
#include "update/package_steps.h"
#include "update/relaunch.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// What the relaunch holds from the fetch to the launch.
struct Relaunch {
    Relaunch(const UPDATE_PARA_S* request, const char* unknown) : package(request), words(unknown) {
        package.handedOver = true;
    }

    UPDATE_PACKAGE_S package;
    const char* words;
    FILE_STRUCT_S tool{};
};

// A step shared with the job, on the relaunch's package.
template <int (*Shared)(UPDATE_PACKAGE_S&)>
int OnPackage(Relaunch& relaunch) {
    return Shared(relaunch.package);
}

int Fetch(Relaunch& relaunch) {
    UPDATE_PACKAGE_S& package = relaunch.package;
    const UPDATE_PARA_S* request = package.request;
    UPDATE_GetPackageName(request, package.remoteName.data(), package.localPath.data());
    const int result = UPDATE_LoadRemoteFile(request->usTransType, request->szRemote, request->szUser,
                                             request->szPassword, package.remoteName.data(), request->szCloudUrl);
    if (result != 0) {
        LOG_BOTH("Get File failed.\n");
    }
    return result;
}

// On a keyed device nothing of the package is read, let alone run, before it proved
// authentic (its checksum is tested later, as on any device).
int CheckAuthentic(Relaunch& relaunch) {
    UPDATE_PACKAGE_S& package = relaunch.package;
    const int result = UPDATE_TakePackageIntoRam(package.localPath.data(), package.localPath.size(), &package.relocated);
    return result != 0 ? result : UPDATE_CheckAuthentic(package.localPath.data(), 0, false, true);
}

int FindTool(Relaunch& relaunch) {
    relaunch.tool = relaunch.package.table.Entry(PKG_UpdateToolPosition(COM_CurrentProfile()));
    if (relaunch.tool.FileLength == 0) {
        LOG_BOTH("RelocateUpdate failed.\n");
        return COM_ERR;
    }
    return 0;
}

// The head's inner version (for the record) and checksum; all empty when it cannot be read.
int ReadHead(Relaunch& relaunch) {
    UPDATE_PACKAGE_S& package = relaunch.package;
    char head[PKG_HEAD_LEN] = {};
    UniqueFd fd = PKG_OpenPackage(package.localPath.data());
    PKG_HEAD_FIELDS_S fields;
    if (fd && SYS_ReadFull(fd.get(), head, sizeof head).error == 0) {
        fields = PKG_SplitHead(PKG_HeadText(reinterpret_cast<const uint8_t*>(head), sizeof head));
    }
    std::snprintf(package.head.data(), package.head.size(), "%s", fields.strInner.c_str());
    package.crcNum = PKG_ParseCrcSum(fields.strCrcSum);
    return 0;
}

int UnpackTool(Relaunch& relaunch) {
    const int result = UPDATE_UnpackUpdate(relaunch.tool, relaunch.package.localPath.data());
    if (result != 0) {
        LOG_BOTH("RelocateUpdate failed.\n");
    }
    return result;
}

int Launch(Relaunch& relaunch) {
    UPDATE_PACKAGE_S& package = relaunch.package;
    char directory[PKG_NAME_LEN] = {};
    if (const int result = UPDATE_GetBinDir(package.localPath.data(), directory, sizeof directory); result != 0) {
        return result;
    }
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(package.request, relaunch.words, text);
    return UPDATE_LaunchUpdate(directory, text);
}

// The relaunched program stops at 99: the whole request has succeeded only now.
int Finish(Relaunch& relaunch) {
    const UPDATE_PACKAGE_S& package = relaunch.package;
    if (package.checkFlag != 1 && (package.updateType & ~IMAGE_MASK_UPDATE) != 0) {
        UPDATE_FinishRequest(relaunch.package);
    }
    return 0;
}

}  // namespace

int RelocateUpdate(UPDATE_PARA_S* request, const char* words) {
    const int result = UPDATE_CheckRelaunch(request);
    return result != 0 ? result : UPDATE_RelaunchPackage(request, words);
}

int UPDATE_CheckRelaunch(UPDATE_PARA_S* request) {
    if (request->usTransType > TRANS_TYPE_CLOUD) {
        UPDATE_Usage();
        return -1;
    }
    const int result = UPDATE_CheckRemoteAddr(request);
    if (result != 0) {
        SYS_LogClose();
    }
    return result;
}

// The program about to run comes out of a downloaded package: it runs only from a package
// whose checksum matches its head, unless the request is forced. That program may be older
// than this one and not know which packages are damaged: the request's passes are judged
// here, before it can erase anything. Every failure publishes 101.
int UPDATE_RelaunchPackage(UPDATE_PARA_S* request, const char* words) {
    Relaunch relaunch(request, words);
    for (int (*step)(Relaunch&) :
         {Fetch, CheckAuthentic, OnPackage<UPDATE_ReadPackageTable>, OnPackage<UPDATE_UseDelta>, FindTool, ReadHead,
          OnPackage<UPDATE_CheckRequestImages>, OnPackage<UPDATE_TestPackageCrc>, OnPackage<UPDATE_CheckPackagePasses>,
          UnpackTool, Launch, Finish}) {
        if (const int result = step(relaunch); result != 0) {
            UPDATE_SetFail(result);
            return result;
        }
    }
    return 0;
}
