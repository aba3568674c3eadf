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
#include "common/image_type.h"
#include "common/profile.h"
#include "common/result.h"
#include "common/progress.h"
#include "device/identity.h"
#include "package/package_reader.h"
#include "package/version.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"
#include "transfer/load_remote.h"
#include "update/packet.h"
#include "update/relocate.h"
#include "update/run_services.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

void WriteUpdateRecord(const char* packageInnerVersion) {
    ID_VERSION_S installed;
    (void)ID_ReadInstalledVersion(&installed);
    const std::string path = SYS_Path("/var/runtime/log/update_record.log");
    UniqueFile record(std::fopen(path.c_str(), "w+"));
    if (!record) {
        CON_ONLY("Open recent update log file %s failed\n", path.c_str());
        return;
    }
    std::fprintf(record.get(), "Previous Verion: %s\n", installed.szInner);
    std::fprintf(record.get(), "Upgraded Verion: %s\n", packageInnerVersion);
    std::fflush(record.get());
    FUNC_System("date>>" + SYS_ShellPath("/var/runtime/log/update_record.log"));
}

}  // namespace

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

void* UPDATE_LoadUpdate(void* argument) {
    const UPDATE_PARA_S* request = static_cast<const UPDATE_PARA_S*>(argument);
    // Copies taken once: from progress 100 on the main thread may finish the run.
    const uint16_t updateType = request->usUpdateType;
    const uint16_t transType = request->usTransType;
    const uint16_t forceFlag = request->usForceFlag;
    const uint16_t checkFlag = request->usCheckFlag;

    LOG_ONLY("UPDATE_LoadUpdate\n");
    if ((transType == TRANS_TYPE_TFTP || transType == TRANS_TYPE_FTP || transType == TRANS_TYPE_TFTP2) &&
        !UPDATE_IsAppStopped()) {
        UPDATE_StopApp();
    }

    std::unique_ptr<char[]> compat(new (std::nothrow) char[LOAD_COMPAT_LEN + 1]);
    if (!compat) {
        LOG_BOTH("compare version failed.\n");
        UPDATE_SetFail(-1);
        return nullptr;
    }
    std::memset(compat.get(), 0, LOAD_COMPAT_LEN + 1);
    std::array<char, UPDATE_TEXT_LEN> remoteName{};
    std::array<char, UPDATE_TEXT_LEN> localPath{};
    UPDATE_GetPackageName(request, remoteName.data(), localPath.data());

    std::array<char, LOAD_HEAD_LEN + 1> head{};
    int result = UPDATE_LoadVersionHead(transType, request->szRemote, request->szUser, request->szPassword,
                                        remoteName.data(), request->szCloudUrl, head.data(), compat.get());
    if (result != 0) {
        LOG_BOTH("compare version failed.\n");
        UPDATE_SetFail(result);
        return nullptr;
    }

    FILE_TABLE_S table = UPDATE_ReadFileStruct(localPath.data());
    if (!table) {
        LOG_BOTH("update failed! please try again!\n");
        UPDATE_SetFail(-1);
        return nullptr;
    }

    if ((updateType & IMAGE_MASK_UBOOT) && !(updateType & IMAGE_MASK_UPDATE)) {
        LOG_BOTH("warning: it will be a risk to update u-boot!");
        if (UPDATE_ConfirmUboot() != 0) {
            LOG_BOTH("\r\nuser quit updating u-boot.bin!\n");
            UPDATE_SetFail(-1);
            return nullptr;
        }
    }

    uint32_t crcNum = 0;
    result = UPDATE_CheckUpdateValid(forceFlag, head.data(), compat.get(), &crcNum);
    if (result != 0) {
        LOG_BOTH("check update valid failed.\n");
        UPDATE_SetFail(result);
        return nullptr;
    }

    if (updateType & IMAGE_MASK_UBOOT) {
        if (UPDATE_NeedUpdateEnv() == 1) {
            result = UPDATE_UpdateEnvCrc();
            if (result != 0) {
                LOG_BOTH("\nfailed to update back env iRet %d.\n", result);
                UPDATE_SetFail(-1);
                return nullptr;
            }
            LOG_BOTH("\nsuccess to update envcrc bakenvcrc. \n");
        } else {
            LOG_BOTH("\nno need to update envcrc bakenvcrc. \n");
        }
    }
    compat.reset();

    if (checkFlag == 1) {
        if (UPDATE_CheckCrc(crcNum, localPath.data()) != 0) {
            LOG_BOTH("update check crc failed.\n");
            table.Reset();
            UPDATE_CleanAll();
            UPDATE_SetFail(-4);
        } else {
            table.Reset();
            UPDATE_SetStatus(0, 0, 1);
        }
        return nullptr;
    }

    if (!UPDATE_IsAppStopped()) {
        UPDATE_StopApp();
    }

    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = request;
    pass.pszBinFile = localPath.data();
    pass.pstFileStruct = &table;
    pass.uiCrcNum = crcNum;
    result = UPDATE_LoadPacket(&pass);
    if (result != 0) {
        LOG_BOTH("update failed! please try again!, ulRet=%d\n", result);
        UPDATE_SetFail(result);
        return nullptr;
    }

    // The closing steps run before the last progress values: from 100 on the main thread
    // may end the process, and the record and the package removal must not be lost then.
    const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
    if (((updateType ^ profile->uiImageMask) & IMAGE_MASK_ALL) == 0) {
        WriteUpdateRecord(head.data());
    }
    LOG_BOTH("done!\n");
    table.Reset();
    UPDATE_CleanPackage();
    UPDATE_SetRate(99);
    UPDATE_SetRate(100);
    return nullptr;
}

int UPDATE_Watch() {
    LOG_BOTH("Begin to start watch!\n");
    int highest = 0;
    unsigned idle = 0;
    int result = 0;
    do {
        UPDATE_STATUS_S status = UPDATE_GetStatus();
        if (status.iErrCode != 0) {
            result = status.iErrCode;
            LOG_BOTH("err:%d!\n", result);
            return result;
        }
        if (status.iFinish == 1 || status.iRate > 99) {
            return 0;
        }
        if (status.iRate > highest) {
            highest = status.iRate;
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
