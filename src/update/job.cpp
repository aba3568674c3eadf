#include "update/job.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bootenv/env_decision.h"
#include "bootenv/env_store.h"
#include "common/application.h"
#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "common/result.h"
#include "device/identity.h"
#include "flash/run_cmd.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/version.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"
#include "transfer/load_remote.h"
#include "update/authentic.h"
#include "update/packet.h"
#include "update/pass_check.h"
#include "update/record.h"
#include "update/relocate.h"
#include "update/run_services.h"

static constexpr char LOG_MODULE[] = "update";

// The status mutex is usable from process start; there is nothing left to set up.
int UPDATE_InitMutex() { return 0; }

int FUNC_CreateThread(void* (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return -1;
    }
    if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
        pthread_attr_destroy(&attributes);
        return -1;
    }
    pthread_t thread;
    if (pthread_create(&thread, &attributes, routine, argument) != 0) {
        pthread_attr_destroy(&attributes);
        return -1;
    }
    pthread_attr_destroy(&attributes);
    return 0;
}

namespace {

// What one job holds from its start to its end; released by the thread body.
struct Job {
    explicit Job(const UPDATE_PARA_S* para)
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

    std::unique_ptr<char[]> compat;
    std::array<char, UPDATE_TEXT_LEN> remoteName{};
    std::array<char, UPDATE_TEXT_LEN> localPath{};
    std::array<char, LOAD_HEAD_LEN + 1> head{};
    FILE_TABLE_S table;
    uint32_t crcNum = 0;
    bool checkedOnly = false;  // a check-only job that found the package good

    UPDATE_PASS_S Pass() {
        UPDATE_PASS_S pass{};
        pass.pstUpdatePara = request;
        pass.pszBinFile = localPath.data();
        pass.pstFileStruct = &table;
        pass.uiCrcNum = crcNum;
        return pass;
    }
};

// A downloaded package is fetched with the application stopped; a check-only request
// stops nothing, since nothing starts the application again after it. A keyed device
// fetches with the application running and stops it only once the package has proved
// authentic (ApplyPackage), so a refused package leaves the recorder working.
void StopAppForDownload(const Job& job) {
    const bool download =
        job.transType == TRANS_TYPE_TFTP || job.transType == TRANS_TYPE_FTP || job.transType == TRANS_TYPE_TFTP2;
    if (download && job.checkFlag != 1 && !UPDATE_IsAppStopped() && !UPDATE_DeviceIsKeyed()) {
        UPDATE_StopApp();
    }
}

int LoadPackage(Job& job) {
    job.compat.reset(new (std::nothrow) char[LOAD_COMPAT_LEN + 1]);
    if (!job.compat) {
        LOG_BOTH("compare version failed.\n");
        return UPDATE_ERR;
    }
    std::memset(job.compat.get(), 0, LOAD_COMPAT_LEN + 1);
    UPDATE_GetPackageName(job.request, job.remoteName.data(), job.localPath.data());
    // A keyed device reads a package that lies outside RAM only from its copy in RAM (a
    // check-only request copies nothing: it reads the package once and changes nothing).
    if ((job.transType == TRANS_TYPE_LOCAL || job.transType == TRANS_TYPE_WEB) && job.checkFlag != 1) {
        const auto before = job.localPath;
        if (const int result = UPDATE_TakePackageIntoRam(job.localPath.data(), job.localPath.size()); result != 0) {
            return result;
        }
        if (job.localPath != before) {
            job.remoteName = job.localPath;  // the local kinds read the package by this name
        }
    }
    const UPDATE_PARA_S* request = job.request;
    const int result = UPDATE_LoadVersionHead(job.transType, request->szRemote, request->szUser,
                                              request->szPassword, job.remoteName.data(), request->szCloudUrl,
                                              job.head.data(), job.compat.get());
    if (result != 0) {
        LOG_BOTH("compare version failed.\n");
        return result;
    }
    job.table = UPDATE_ReadFileStruct(job.localPath.data());
    if (!job.table) {
        LOG_BOTH("update failed! please try again!\n");
        return UPDATE_ERR;
    }
    return 0;
}

// A boot loader request of the package's own program asks the operator first.
int ConfirmBootLoader(Job& job) {
    if (!(job.updateType & IMAGE_MASK_UBOOT) || (job.updateType & IMAGE_MASK_UPDATE)) {
        return 0;
    }
    LOG_BOTH("warning: it will be a risk to update u-boot!");
    if (UPDATE_ConfirmUboot() != 0) {
        LOG_BOTH("\r\nuser quit updating u-boot.bin!\n");
        return UPDATE_ERR;
    }
    return 0;
}

int CheckValid(Job& job) {
    const int result = UPDATE_CheckUpdateValid(job.forceFlag, job.head.data(), job.compat.get(), &job.crcNum);
    if (result != 0) {
        LOG_BOTH("check update valid failed.\n");
    }
    return result;
}

// On a keyed device the package must be signed by a trusted key before anything of it is
// interpreted, run or asked about; nothing of it has run yet. The checksum is tested in
// the same read, so a wrong one is refused before the application stops too.
int CheckAuthentic(Job& job) {
    const uint32_t expected = PKG_ParseCrcSum(PKG_SplitHead(job.head.data()).strCrcSum);
    return UPDATE_CheckAuthentic(job.localPath.data(), expected, job.forceFlag != 1);
}

int ChecksumFailed() {
    LOG_BOTH("update check crc failed.\n");
    UPDATE_CleanAll();
    return UPDATE_ERR_CHECKSUM;
}

// The package must hold what the request asks for before the boot environment or any
// partition is touched, and before a check calls it good. A package cut or damaged beyond
// its table is refused for its checksum, as every pass would refuse it.
int CheckRequestImages(Job& job) {
    UPDATE_PASS_S pass = job.Pass();
    std::string why;
    if (UPDATE_CheckRequest(&pass, &why) == 0) {
        return 0;
    }
    if (job.forceFlag != 1 && UPDATE_CheckCrc(job.crcNum, job.localPath.data()) != 0) {
        return ChecksumFailed();
    }
    LOG_BOTH("%s", why.c_str());
    return UPDATE_ERR;
}

// Reseals the boot environment for the package's boot loader, before any image is
// written. The environment changes only for a package known to be good, and never for
// a check-only request.
int ResealBootEnv(Job& job) {
    if (!(job.updateType & IMAGE_MASK_UBOOT) || job.checkFlag == 1) {
        return 0;
    }
    if (UPDATE_NeedUpdateEnv() != 1) {
        LOG_BOTH("\nno need to update envcrc bakenvcrc. \n");
        return 0;
    }
    if (job.forceFlag != 1 && UPDATE_CheckCrc(job.crcNum, job.localPath.data()) != 0) {
        return ChecksumFailed();
    }
    const int result = UPDATE_UpdateEnvCrc();
    if (result != 0) {
        LOG_BOTH("\nfailed to update back env iRet %d.\n", result);
        return UPDATE_ERR;
    }
    LOG_BOTH("\nsuccess to update envcrc bakenvcrc. \n");
    return 0;
}

// Verify only: the package is judged as the update would judge it; nothing is written.
int CheckOnly(Job& job) {
    if (UPDATE_CheckCrc(job.crcNum, job.localPath.data()) != 0) {
        return ChecksumFailed();
    }
    UPDATE_PASS_S pass = job.Pass();
    if (UPDATE_CheckPacket(&pass) != 0) {
        return UPDATE_ERR;
    }
    job.checkedOnly = true;
    return 0;
}

// The flash tools split their command lines at blanks and refuse long words: a package
// path they cannot take is copied to /tmp/Program.bin before anything is written.
int MovePackageWithinReach(Job& job) {
    if (FUNC_IsCmdWord(job.localPath.data())) {
        return 0;
    }
    return UPDATE_RelocatePackage(job.localPath.data(), job.localPath.size());
}

int ApplyPackage(Job& job) {
    if (!UPDATE_IsAppStopped()) {
        UPDATE_StopApp();
    }
    int result = MovePackageWithinReach(job);
    if (result == 0) {
        UPDATE_PASS_S pass = job.Pass();
        result = UPDATE_LoadPacket(&pass);
    }
    if (result != 0) {
        LOG_BOTH("update failed! please try again!, ulRet=%d\n", result);
    }
    return result;
}

// The closing steps run before the last progress values: from 100 on the main thread
// may end the process, and the record and the package removal must not be lost then.
// A relaunched run does one pass of a request that may hold more: its caller publishes
// 100 and writes the record once the whole request has succeeded.
void Finish(Job& job) {
    const bool relaunched = UPDATE_InRelaunchedRun();
    const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
    if (!relaunched && ((job.updateType ^ profile->uiImageMask) & IMAGE_MASK_ALL) == 0) {
        UPDATE_WriteUpdateRecord(job.head.data());
    }
    LOG_BOTH("done!\n");
    job.table.Reset();
    UPDATE_CleanPackage();
    UPDATE_SetRate(99);
    if (relaunched) {
        UPDATE_SetStatus(0, 99, 1);  // finished, at 99
    } else {
        UPDATE_SetRate(100);
    }
}

// The job's steps in order; 0 or the code of the first failing step, which has said why.
int RunJob(Job& job) {
    LOG_ONLY("UPDATE_LoadUpdate\n");
    StopAppForDownload(job);
    for (int (*step)(Job&) :
         {LoadPackage, CheckAuthentic, ConfirmBootLoader, CheckValid, CheckRequestImages, ResealBootEnv}) {
        if (const int result = step(job); result != 0) {
            return result;
        }
    }
    job.compat.reset();
    if (job.checkFlag == 1) {
        return CheckOnly(job);
    }
    if (const int result = ApplyPackage(job); result != 0) {
        return result;
    }
    Finish(job);
    return 0;
}

}  // namespace

void* UPDATE_LoadUpdate(void* argument) {
    Job job(static_cast<const UPDATE_PARA_S*>(argument));
    const int result = RunJob(job);
    job.compat.reset();
    job.table.Reset();
    if (result != 0) {
        UPDATE_SetFail(result);
    } else if (job.checkedOnly) {
        UPDATE_SetStatus(0, 0, 1);
    }
    return nullptr;
}

int UPDATE_Watch() {
    LOG_BOTH("Begin to start watch!\n");
    return UPDATE_WatchStatus(true);
}

int UPDATE_WatchStatus(bool report) {
    int highest = 0;
    unsigned idle = 0;
    std::string relaunchSeen;  // what a relaunched program last published
    do {
        UPDATE_STATUS_S status = UPDATE_GetStatus();
        if (status.iErrCode != 0) {
            if (report) {
                LOG_BOTH("err:%d!\n", status.iErrCode);
            }
            return status.iErrCode;
        }
        if (status.iFinish == 1 || status.iRate > 99) {
            return 0;
        }
        // A relaunched program's own progress is progress of this run too: this run's
        // status stays put while that program works, and it has a watch of its own.
        std::string published;
        bool relaunchMoved = false;
        if (UPDATE_ReadRelaunchProgress(&published)) {
            relaunchMoved = published != relaunchSeen;
            relaunchSeen = published;
        }
        if (status.iRate > highest) {
            highest = status.iRate;
            idle = 0;
        } else if (relaunchMoved) {
            idle = 0;
        } else {
            ++idle;
        }
        SYS_Sleep(1);
    } while (idle <= UPDATE_WATCH_LIMIT);
    return UPDATE_ERR_WATCH_TIMEOUT;
}

int UPDATE_ConfirmUboot() {
    struct termios saved {};
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);

    CON_ONLY("\r\nplease make sure the device will not be powered off or rebooted while updating!");
    CON_ONLY("\r\nplease confirm (y/n):");
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        LOG_ONLY("Set Attributes First Failed!\n");
    }
    cfmakeraw(&quiet);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        LOG_ONLY("Set Attributes Second Failed!\n");
    }

    char answer[UPDATE_ANSWER_LEN] = {};
    FUNC_ReadLine(answer);
    if (haveTerminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    answer[UPDATE_ANSWER_LEN - 1] = '\0';
    return (std::strcmp(answer, "yes") == 0 || std::strcmp(answer, "y") == 0) ? 0 : -1;
}

int FUNC_ReadLine(char* buffer) {
    size_t length = 0;
    bool escapeSeen = false;
    bool bracketSeen = false;
    auto echo = [](const char* text, size_t size) {
        ssize_t written = write(STDOUT_FILENO, text, size);
        (void)written;
    };
    for (;;) {
        unsigned char c = 0;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\r') {
            break;  // the end of input ends the line too
        }
        if (c == 8) {
            if (length > 0) {
                --length;
                echo("\b \b", 3);
            }
        } else if (c == 27) {
            escapeSeen = true;
        } else if (c == '[') {
            if (escapeSeen) {
                bracketSeen = true;
            }
        } else if (c >= 'A' && c <= 'D' && bracketSeen) {
            escapeSeen = false;
            bracketSeen = false;
        } else if (c >= 32 && c <= 126) {
            // Characters past the answer's room are echoed but not kept.
            if (length < UPDATE_ANSWER_LEN - 1) {
                buffer[length++] = static_cast<char>(c);
            }
            echo(reinterpret_cast<const char*>(&c), 1);
        }
    }
    buffer[length] = '\0';
    return 0;
}
