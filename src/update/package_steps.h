// The steps a request takes with its package that the job and the relaunch share: the
// table, the checksum, the checks of the request and its passes, and the finish. Each step
// returns 0 or the failure's code after saying why.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>

#include "common/update_para.h"
#include "package/location.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "update/packet.h"

// What a request's steps know of its package, from the fetch to the end.
struct UPDATE_PACKAGE_S {
    explicit UPDATE_PACKAGE_S(const UPDATE_PARA_S* para)
        : request(para),
          updateType(para->usUpdateType),
          transType(para->usTransType),
          forceFlag(para->usForceFlag),
          checkFlag(para->usCheckFlag) {}

    const UPDATE_PARA_S* request;
    // Copies taken once: from progress 100 on the main thread may finish the run.
    const uint16_t updateType;
    const uint16_t transType;
    const uint16_t forceFlag;
    const uint16_t checkFlag;

    std::array<char, PKG_NAME_LEN> remoteName{};
    std::array<char, PKG_NAME_LEN> localPath{};
    std::array<char, PKG_HEAD_LEN + 1> head{};  // the package's inner version once checked
    PKG_FILE_TABLE_S table;
    uint32_t crcNum = 0;
    // A relaunch hands the request to the package's own update program, which says what it
    // did and removes the package: this run leaves the package and progress files to it,
    // even after a wrong checksum.
    bool handedOver = false;
    // localPath is this run's copy of a package that lay elsewhere (/tmp/Program.bin).
    bool relocated = false;

    UPDATE_PASS_S Pass() const;
};

// A shared step as a step of a run that holds a package in its member package (the job,
// the relaunch): {..., UPDATE_OnPackage<UPDATE_ReadPackageTable>, ...}.
template <int (*Shared)(UPDATE_PACKAGE_S&), typename Run>
int UPDATE_OnPackage(Run& run) {
    return Shared(run.package);
}

// On a keyed device the package proves authentic before anything of it is interpreted, run
// or asked about (UPDATE_CheckAuthentic). A package handed over to its own update program
// is the one that program reads: it is taken into RAM first and checked for that use, its
// checksum left to the step that reads its head. The job's package is checked with its
// head's checksum (unless the request is forced), and for use unless the request only checks.
int UPDATE_CheckPackageAuthentic(UPDATE_PACKAGE_S& package);
// The package's table: "update failed! please try again!" and -1 when it has none.
int UPDATE_ReadPackageTable(UPDATE_PACKAGE_S& package);
// The checksum against the head's (a forced request skips it): -4 when it differs.
int UPDATE_TestPackageCrc(UPDATE_PACKAGE_S& package);
// What the whole request needs of the package (UPDATE_CheckRequest), before anything is
// stopped, resealed or written. A package cut or damaged beyond its table is refused for
// its checksum, as every pass would refuse it.
int UPDATE_CheckRequestImages(UPDATE_PACKAGE_S& package);
// Every pass the request would run may go on (UPDATE_CheckPacket); -1 otherwise.
int UPDATE_CheckPackagePasses(UPDATE_PACKAGE_S& package);
// The last steps of a request that succeeded: the update record when it wrote the device's
// whole set, the package removed (unless handed over), then progress 99 and 100. They come
// before 100, since from 100 on the main thread may end the process. A relaunched run does
// one pass of a request that may hold more: it writes no record and stops at 99, finished;
// its caller publishes 100 once the whole request has succeeded.
void UPDATE_FinishRequest(UPDATE_PACKAGE_S& package);
