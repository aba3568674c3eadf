#include "update/args.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/image_type.h"
#include "common/profile.h"
#include "platform/sys_log.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

template <size_t N>
void CopyCut(char (&field)[N], const char* value) {
    std::snprintf(field, N, "%s", value);
}

struct CountRule {
    const char* word;
    int minimum;
    int maximum;  // 0: no upper bound
};

constexpr CountRule kCountRules[] = {
    {"-tftp", 4, 10}, {"-ftp", 4, 14}, {"-web", 3, 0}, {"-local", 3, 0}, {"-skydock", 4, 10}, {"-fix", 3, 3},
};

bool CountCheckPasses(int argc, const char* first) {
    for (const CountRule& rule : kCountRules) {
        if (std::strcmp(first, rule.word) == 0) {
            return argc >= rule.minimum && (rule.maximum == 0 || argc <= rule.maximum);
        }
    }
    return true;
}

struct ImageWord {
    const char* word;
    uint32_t mask;
};

constexpr ImageWord kImageWords[] = {
    {"uImage", IMAGE_MASK_UIMAGE},        {"program", IMAGE_MASK_PROGRAM},    {"program.img", IMAGE_MASK_PROGRAM},
    {"u-boot", IMAGE_MASK_UBOOT},         {"u-boot.bin", IMAGE_MASK_UBOOT},   {"uboot", IMAGE_MASK_UBOOT},
    {"config", IMAGE_MASK_CONFIG},        {"config.img", IMAGE_MASK_CONFIG},  {"activex", IMAGE_MASK_ACTIVEX},
    {"activex.img", IMAGE_MASK_ACTIVEX},  {"slaveuboot", IMAGE_MASK_SLAVEUBOOT},
    {"slavekernel", IMAGE_MASK_SLAVEKERNEL}, {"slaveprogram", IMAGE_MASK_SLAVEPROGRAM},
    {"tvconfig", IMAGE_MASK_TVCONFIG},    {"tvconfig.img", IMAGE_MASK_TVCONFIG}, {"all", IMAGE_MASK_ALL},
};

const ImageWord* FindImageWord(const char* word) {
    for (const ImageWord& entry : kImageWords) {
        if (std::strcmp(word, entry.word) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

bool Is(const char* word, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (std::strcmp(word, name) == 0) {
            return true;
        }
    }
    return false;
}

// Appends a word and one space; a word that no longer fits is dropped whole.
void AppendUnrecognised(char* words, const char* word) {
    size_t used = std::strlen(words);
    size_t length = std::strlen(word);
    if (used + length + 1 > UPDATE_WORDS_LEN - 1) {
        return;
    }
    std::memcpy(words + used, word, length);
    words[used + length] = ' ';
    words[used + length + 1] = '\0';
}

uint32_t SupportedMask() {
    const DEVICE_PROFILE_S* profile = UPDATE_CurrentProfile();
    return profile != nullptr ? profile->uiImageMask : 0;
}

}  // namespace

int UPDATE_ParseArgs(int argc, char** argv, UPDATE_PARA_S* request, char* words) {
    request->usReqType = REQ_TYPE_HELP;
    request->usRebootFlag = 1;
    CopyCut(request->szUser, UPDATE_FTP_DEFAULT_USER);
    CopyCut(request->szPassword, UPDATE_FTP_DEFAULT_PASSWORD);
    request->usUpdateType = 0;
    request->usTransType = TRANS_TYPE_TFTP;
    request->usPathFlag = 0;
    request->usCheckFlag = 0;
    request->usDebugFlag = 0;
    request->szRemote[0] = '\0';
    request->szPath[0] = '\0';

    if (argc >= 2 && !CountCheckPasses(argc, argv[1])) {
        return -1;
    }

    const uint32_t supported = SupportedMask();
    bool unrecognised = false;
    bool noPackageMark = false;
    // A value word given last has nothing to copy: its field keeps its value.
    auto takeValue = [&](int& index, auto& field) {
        if (index + 1 < argc) {
            CopyCut(field, argv[index + 1]);
            ++index;
        }
    };

    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (Is(word, {"-version", "-ver", "-v"})) {
            request->usUpdateType = 0;
            request->usReqType = REQ_TYPE_VERSION;
            noPackageMark = true;
        } else if (Is(word, {"-i", "-innerversion"})) {
            request->usUpdateType = 0;
            request->usReqType = REQ_TYPE_INNER_VERSION;
            noPackageMark = true;
        } else if (Is(word, {"-d", "-debug"})) {
            request->usDebugFlag = 1;
        } else if (Is(word, {"-help", "-h"})) {
            request->usUpdateType = 0;
            request->usReqType = REQ_TYPE_HELP;
            noPackageMark = true;
        } else if (Is(word, {"-tftp"})) {
            request->usTransType = TRANS_TYPE_TFTP;
            takeValue(i, request->szRemote);
        } else if (Is(word, {"-ftp"})) {
            request->usTransType = TRANS_TYPE_FTP;
            takeValue(i, request->szRemote);
        } else if (Is(word, {"-local"})) {
            request->usTransType = TRANS_TYPE_LOCAL;
            request->usRebootFlag = 1;
            request->usPathFlag = 1;
            takeValue(i, request->szPath);
        } else if (Is(word, {"-skydock"})) {
            request->usTransType = TRANS_TYPE_CLOUD;
            takeValue(i, request->szCloudUrl);
        } else if (Is(word, {"-check", "-c"})) {
            request->usCheckFlag = 1;
        } else if (Is(word, {"-reboot", "-r"})) {
            request->usRebootFlag = 1;
        } else if (Is(word, {"-wait", "-w"})) {
            request->usRebootFlag = 0;
        } else if (Is(word, {"-force", "-f"})) {
            request->usForceFlag = 1;
        } else if (Is(word, {"-path", "-P"})) {
            request->usPathFlag = 1;
            takeValue(i, request->szPath);
        } else if (const ImageWord* image = FindImageWord(word)) {
            request->usUpdateType = static_cast<uint16_t>(request->usUpdateType | (image->mask & supported));
        } else if (Is(word, {"-loop"})) {
            noPackageMark = true;
        } else if (Is(word, {"-u", "-username"})) {
            takeValue(i, request->szUser);
        } else if (Is(word, {"-p", "-password"})) {
            takeValue(i, request->szPassword);
        } else if (Is(word, {"-fix"})) {
            request->usFixFlag = 1;
        } else if (Is(word, {"0"})) {
            request->usFixValue = 0;
        } else if (Is(word, {"1"})) {
            request->usFixValue = 1;
        } else {
            AppendUnrecognised(words, word);
            unrecognised = true;
        }
    }

    if (!noPackageMark) {
        request->usUpdateType = static_cast<uint16_t>(request->usUpdateType | IMAGE_MASK_UPDATE);
    }
    return unrecognised ? -1 : 0;
}

void UPDATE_Usage() {
    const uint32_t supported = SupportedMask();
    std::printf("Update %s\n", UPDATE_TOOL_VERSION);
    std::puts("update software of device.\n");
    std::puts("Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n");
    std::puts("Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n");
    std::puts("PROTOCOL:");
    std::puts("        -tftp           load remote file with tftp protocol");
    std::puts("        -ftp            load remote file with  ftp protocol");
    std::puts("        -local          load file from local path");
    std::puts("        -skydock        load file from cloud");
    std::puts("FILE:");
    std::puts("        all             update uImage, program and webctrl of device");
    std::puts("        uImage          update uImage  of device");
    std::puts("        program         update program of device");
    std::puts("        config          update config of device");
    std::puts("        u-boot          update u-boot  of device");
    std::puts("        activex         update activex and logo of device");
    if (supported & IMAGE_MASK_SLAVEUBOOT) {
        std::puts("        slaveuboot      update slave uboot of device");
    }
    if (supported & IMAGE_MASK_SLAVEKERNEL) {
        std::puts("        slavekernel     update slave kernel of device");
    }
    if (supported & IMAGE_MASK_SLAVEPROGRAM) {
        std::puts("        slaveprogram    update slave program of device");
    }
    std::puts("OPTION:");
    std::puts("        -username ftp username to be used");
    std::puts("        -password ftp password to be used");
    std::puts("        -reboot   reboot  device after update");
    std::puts("        -wait     not reboot device after update");
    std::puts("        -force    force update and ignore version");
    std::puts("        -path     path of files in tftp or ftp server");
    std::puts("        -help     print help");
    std::fflush(stdout);
}

int FUNC_CheckIpAddr(const char* text) {
    int dots = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '.') {
            if (digits == 0 || digits > 3) {
                LOG_BOTH("ip address  error(j)\n");
                return -1;
            }
            ++dots;
            digits = 0;
        } else if (*p >= '0' && *p <= '9') {
            ++digits;
        } else {
            return -1;
        }
    }
    if (dots == 3 && digits >= 1 && digits <= 3) {
        return 0;
    }
    LOG_BOTH("ip address  error(i)\n");
    return -1;
}

int UPDATE_CheckRemoteAddr(const UPDATE_PARA_S* request) {
    if (request->usTransType == TRANS_TYPE_LOCAL || request->usTransType == TRANS_TYPE_WEB ||
        request->usTransType == TRANS_TYPE_CLOUD) {
        return 0;
    }
    if (request->szRemote[0] == '\0') {
        UPDATE_Usage();
        return -1;
    }
    if (FUNC_CheckIpAddr(request->szRemote) != 0) {
        LOG_BOTH("invalid remote address: %s\n", SYS_LogText(request->szRemote).c_str());
        return -1;
    }
    // The remote path is a word of the fetch tool's command line: one that starts with "-"
    // would be read as an option of its own (another user, another password).
    if (request->usPathFlag == 1 && request->szPath[0] == '-') {
        LOG_BOTH("invalid remote path: %s (a path may not start with \"-\")\n", SYS_LogText(request->szPath).c_str());
        return -1;
    }
    return 0;
}
