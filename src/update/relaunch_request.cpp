#include "update/relaunch_request.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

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
#include "update/job.h"
#include "update/package_steps.h"
#include "update/relaunch.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// What the steps of a relaunch share from the fetch to the launch: the package, the words
// handed on, and the package's update program entry.
struct RelaunchSteps {
    RelaunchSteps(const UPDATE_PARA_S* request, const char* unknown) : package(request), words(unknown) {
        package.handedOver = true;
    }

    UPDATE_PACKAGE_S package;
    const char* words;
    FILE_STRUCT_S tool{};
};

int Fetch(RelaunchSteps& relaunch) {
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

int FindTool(RelaunchSteps& relaunch) {
    relaunch.tool = relaunch.package.table.Entry(PKG_UpdateToolPosition(COM_CurrentProfile()));
    if (relaunch.tool.FileLength == 0) {
        LOG_BOTH("RelocateUpdate failed.\n");
        return COM_ERR;
    }
    return 0;
}

// The head's inner version (for the record) and checksum; all empty when it cannot be read.
int ReadHead(RelaunchSteps& relaunch) {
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

int UnpackTool(RelaunchSteps& relaunch) {
    const int result = UPDATE_UnpackUpdate(relaunch.tool, relaunch.package.localPath.data());
    if (result != 0) {
        LOG_BOTH("RelocateUpdate failed.\n");
    }
    return result;
}

int Launch(RelaunchSteps& relaunch) {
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
int Finish(RelaunchSteps& relaunch) {
    const UPDATE_PACKAGE_S& package = relaunch.package;
    if (package.checkFlag != 1 && (package.updateType & ~IMAGE_MASK_UPDATE) != 0) {
        UPDATE_FinishRequest(relaunch.package);
    }
    return 0;
}

// The refusals before anything is fetched: 0 when the request may go on.
int CheckRelaunch(UPDATE_PARA_S* request) {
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
int RelaunchPackage(const UPDATE_PARA_S* request, const char* words) {
    RelaunchSteps relaunch(request, words);
    for (int (*step)(RelaunchSteps&) :
         {Fetch, UPDATE_OnPackage<UPDATE_CheckPackageAuthentic>, UPDATE_OnPackage<UPDATE_ReadPackageTable>,
          UPDATE_OnPackage<UPDATE_UseDelta>, FindTool, ReadHead, UPDATE_OnPackage<UPDATE_CheckRequestImages>,
          UPDATE_OnPackage<UPDATE_TestPackageCrc>, UPDATE_OnPackage<UPDATE_CheckPackagePasses>, UnpackTool, Launch,
          Finish}) {
        if (const int result = step(relaunch); result != 0) {
            UPDATE_SetFail(result);
            return result;
        }
    }
    return 0;
}

// A relaunch run in a thread of its own under the watch: its own copy of the request and of
// the words, which it reads for as long as it runs, and its result. Kept until the process
// ends when the thread outlives the relaunch after a time-out.
struct WatchedRelaunch {
    UPDATE_PARA_S request;
    std::string words;
    int result = 0;
};

void RunWatchedRelaunch(WatchedRelaunch* relaunch) {
    relaunch->result = RelaunchPackage(&relaunch->request, relaunch->words.c_str());
    UPDATE_SetStatus(0, COM_GetStatus().iRate, 1);  // finished; a failure has set its code
}

}  // namespace

int RelocateUpdate(UPDATE_PARA_S* request, const char* words) {
    if (const int result = CheckRelaunch(request); result != 0) {
        return result;
    }
    std::unique_ptr<WatchedRelaunch> relaunch(new (std::nothrow) WatchedRelaunch{*request, words});
    std::thread worker;
    if (relaunch) {
        try {
            worker = std::thread(RunWatchedRelaunch, relaunch.get());
        } catch (const std::system_error&) {
        }
    }
    if (!worker.joinable()) {
        return RelaunchPackage(request, words);
    }
    const int result = UPDATE_WatchStatus(/*report=*/false);
    if (result == COM_ERR_WATCH_TIMEOUT) {
        worker.detach();
        (void)relaunch.release();  // still read by the thread
        LOG_BOTH("no progress for %u seconds: update given up.\n", UPDATE_WATCH_LIMIT);
        UPDATE_SetFail(result);
        return result;
    }
    worker.join();
    return relaunch->result;
}
