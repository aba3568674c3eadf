#include "update/relocate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "common/result.h"
#include "package/location.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/unpack.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"
#include "transfer/load_remote.h"
#include "transfer/url_mask.h"
#include "update/args.h"
#include "update/authentic.h"
#include "update/packet.h"
#include "update/pass_check.h"
#include "update/record.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr char kPackageName[] = "Program.bin";

// Appends piece when it fits whole, so a cut never splits a quoted word.
void AppendWhole(char* text, std::string_view piece) {
    const size_t used = strnlen(text, UPDATE_TEXT_LEN);
    if (used + piece.size() > UPDATE_TEXT_LEN - 1) {
        return;
    }
    std::memcpy(text + used, piece.data(), piece.size());
    text[used + piece.size()] = '\0';
}

void CopyText(char* text, std::string_view value) {
    std::snprintf(text, UPDATE_TEXT_LEN, "%.*s", static_cast<int>(value.size()), value.data());
}

// The head fields of the package file; all empty when it cannot be read.
PKG_HEAD_FIELDS_S ReadHeadFields(const char* package) {
    char head[PKG_HEAD_LEN] = {};
    UniqueFd fd = PKG_OpenPackage(package);
    if (!fd || read(fd.get(), head, sizeof head) < 0) {
        return {};
    }
    return PKG_SplitHead(PKG_HeadText(reinterpret_cast<const uint8_t*>(head), sizeof head));
}

bool g_relaunchedRun = false;

}  // namespace

void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* request) {
    char joined[UPDATE_TEXT_LEN] = {};
    bool passwordNext = false;
    bool urlNext = false;
    for (int i = 0; i < argc; ++i) {
        std::string word = passwordNext ? SYS_PASSWORD_MASK : urlNext ? UPDATE_MaskUrl(argv[i]) : argv[i];
        word += ' ';
        AppendWhole(joined, word);
        passwordNext = std::strcmp(argv[i], "-p") == 0 || std::strcmp(argv[i], "-password") == 0;
        urlNext = std::strcmp(argv[i], "-skydock") == 0;
    }
    LOG_BOTH("Start update process: %s\n", SYS_LogText(joined).c_str());
    LOG_ONLY("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
             unsigned{request->usTransType}, unsigned{request->usUpdateType}, unsigned{request->usForceFlag},
             SYS_LogText(request->szRemote).c_str(), SYS_LogText(request->szUser).c_str(), SYS_PASSWORD_MASK);
}

void UPDATE_GetPackageName(const UPDATE_PARA_S* request, char* remote, char* local) {
    const uint16_t kind = request->usTransType;
    const bool intoTmp = kind == TRANS_TYPE_TFTP || kind == TRANS_TYPE_FTP || kind == TRANS_TYPE_TFTP2;
    if (request->usPathFlag == 1) {
        CopyText(remote, std::string(request->szPath) + "/" + kPackageName);
        // Local, web and cloud packages are used where they lie.
        CopyText(local, intoTmp ? SYS_Path("/tmp/Program.bin") : std::string(remote));
        return;
    }
    CopyText(remote, kind == TRANS_TYPE_CLOUD ? SYS_Path("/tmp/Program.bin") : std::string(kPackageName));
    CopyText(local, SYS_Path("/tmp/Program.bin"));
}

void UPDATE_AppendImageWord(uint32_t mask, int strict, char* text) {
    const char* word = nullptr;
    switch (mask) {
    case IMAGE_MASK_UIMAGE: word = "uImage "; break;
    case IMAGE_MASK_PROGRAM: word = "program "; break;
    case IMAGE_MASK_UBOOT: word = "uboot "; break;
    case IMAGE_MASK_CONFIG: word = "config "; break;
    case IMAGE_MASK_ACTIVEX: word = "activex "; break;
    case IMAGE_MASK_SLAVEUBOOT: word = "slaveuboot "; break;
    case IMAGE_MASK_SLAVEKERNEL: word = "slavekernel "; break;
    case IMAGE_MASK_SLAVEPROGRAM: word = "slaveprogram "; break;
    case IMAGE_MASK_ALL: word = "all "; break;
    default: word = strict ? nullptr : "all "; break;
    }
    if (word != nullptr) {
        AppendWhole(text, word);
    }
}

void UPDATE_AppendFlagWords(uint16_t force, uint16_t reboot, char* text) {
    if (force == 1) {
        AppendWhole(text, " -f");
    }
    AppendWhole(text, reboot == 1 ? " -r" : " -w");
}

void UPDATE_EncodePara(const UPDATE_PARA_S* request, const char* words, char* text) {
    UPDATE_AppendImageWord(request->usUpdateType & ~IMAGE_MASK_UPDATE, 1, text);
    if (request->usForceFlag == 1) {
        AppendWhole(text, "-f ");
    }
    if (request->usRebootFlag == 0) {
        AppendWhole(text, "-w ");
    }
    // A check-only request stays check-only in the program that takes it over.
    if (request->usCheckFlag == 1) {
        AppendWhole(text, "-check ");
    }
    // The words go into a shell line: each one that holds a character the shell acts on is
    // quoted, so none of them can change what the shell runs. Single spaces separate them.
    std::string_view rest(words);
    while (!rest.empty()) {
        const size_t end = rest.find(' ');
        std::string_view word = rest.substr(0, end);
        if (!word.empty()) {
            AppendWhole(text, SYS_ShellQuote(word) + " ");
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
}

int UPDATE_LaunchUpdate(const char* directory, const char* text) {
    const std::string busybox = SYS_ShellPath("/tmp/busybox");
    const std::string command = "chmod +x " + busybox + "; " + busybox + " update -local " +
                                SYS_ShellQuote(directory) + " " + text + " -loop";
    // The shown copy: its outside words may hold control characters.
    char shown[UPDATE_TEXT_LEN] = {};
    CopyText(shown, SYS_LogText(command));
    if (command.size() > UPDATE_TEXT_LEN - 1) {
        // A cut line could lose "-loop" and relaunch without end: never run it.
        LOG_BOTH("Launch update cmd (%s) failed\n", shown);
        return -1;
    }
    LOG_ONLY("%s\n", shown);
    LOG_BOTH("Launch update cmd (%s)\n", shown);
    int result = FUNC_System(command);
    if (result != 0) {
        LOG_BOTH("Launch update cmd (%s) failed\n", shown);
    }
    return result;
}

void UPDATE_SetRelaunchedRun(bool relaunched) { g_relaunchedRun = relaunched; }

bool UPDATE_InRelaunchedRun() { return g_relaunchedRun; }

bool UPDATE_IsRelaunchedRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-loop") == 0) {
            return true;
        }
    }
    return false;
}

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

int UPDATE_RelaunchPackage(UPDATE_PARA_S* request, const char* words) {
    char remote[UPDATE_TEXT_LEN] = {};
    char local[UPDATE_TEXT_LEN] = {};
    UPDATE_GetPackageName(request, remote, local);
    int result = UPDATE_LoadRemoteFile(request->usTransType, request->szRemote, request->szUser, request->szPassword,
                                       remote, request->szCloudUrl);
    if (result != 0) {
        LOG_BOTH("Get File failed.\n");
        UPDATE_SetFail(result);
        return result;
    }
    // On a keyed device nothing of the package is read, let alone run, before it proved
    // authentic (its checksum is tested below, as on any device).
    result = UPDATE_TakePackageIntoRam(local, sizeof local);
    if (result == 0) {
        result = UPDATE_CheckAuthentic(local, 0, false);
    }
    if (result != 0) {
        UPDATE_SetFail(result);
        return result;
    }
    FILE_TABLE_S table = UPDATE_ReadFileStruct(local);
    if (!table) {
        LOG_BOTH("update failed! please try again!\n");
        UPDATE_SetFail(-1);
        return -1;
    }
    const FILE_STRUCT_S tool = table.Entry(PKG_UpdateToolPosition(UPDATE_CurrentProfile()));
    if (tool.FileLength == 0) {
        LOG_BOTH("RelocateUpdate failed.\n");
        UPDATE_SetFail(-1);
        return -1;
    }
    // The program about to run comes out of a downloaded package: run it only from a
    // package whose checksum matches its head, unless the request is forced.
    const PKG_HEAD_FIELDS_S head = ReadHeadFields(local);
    if (request->usForceFlag != 1 && UPDATE_CheckCrc(PKG_ParseCrcSum(head.strCrcSum), local) != 0) {
        LOG_BOTH("update check crc failed.\n");
        UPDATE_SetFail(UPDATE_ERR_CHECKSUM);
        return UPDATE_ERR_CHECKSUM;
    }
    // That program may be older than this one and not know which packages are damaged:
    // judge the request's passes here, before it can erase anything.
    UPDATE_PASS_S pass{};
    pass.pstUpdatePara = request;
    pass.pszBinFile = local;
    pass.pstFileStruct = &table;
    std::string why;
    if (UPDATE_CheckRequest(&pass, &why) != 0) {
        LOG_BOTH("%s", why.c_str());
        UPDATE_SetFail(UPDATE_ERR);
        return UPDATE_ERR;
    }
    if (UPDATE_CheckPacket(&pass) != 0) {
        UPDATE_SetFail(UPDATE_ERR);
        return UPDATE_ERR;
    }
    result = UPDATE_UnpackUpdate(tool, local);
    if (result != 0) {
        LOG_BOTH("RelocateUpdate failed.\n");
        UPDATE_SetFail(result);
        return result;
    }
    char directory[UPDATE_TEXT_LEN] = {};
    result = UPDATE_GetBinDir(local, directory, sizeof directory);
    if (result != 0) {
        UPDATE_SetFail(result);
        return result;
    }
    char text[UPDATE_TEXT_LEN] = {};
    UPDATE_EncodePara(request, words, text);
    // The relaunched program publishes its progress in the same file: the watch counts it.
    UPDATE_SetRelaunchRunning(true);
    result = UPDATE_LaunchUpdate(directory, text);
    UPDATE_SetRelaunchRunning(false);
    if (result != 0) {
        UPDATE_SetFail(result);
        return result;
    }
    // The relaunched program stops at 99: the whole request has succeeded only now.
    if (request->usCheckFlag != 1 && (request->usUpdateType & ~IMAGE_MASK_UPDATE) != 0) {
        const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
        if (((request->usUpdateType ^ profile->uiImageMask) & IMAGE_MASK_ALL) == 0) {
            UPDATE_WriteUpdateRecord(head.strInner.c_str());
        }
        UPDATE_SetRate(99);
        UPDATE_SetRate(100);
    }
    return 0;
}
