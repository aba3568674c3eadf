#include "update/args.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/image_type.h"
#include "common/profile.h"
#include "platform/sys_log.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

template <size_t N>
void CopyCut(char (&field)[N], const char* value) {
    // The value is an argument, not the format, so a "%" in a password or path is copied as it
    // stands. A long value is cut to N - 1 characters and still terminated.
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
    // A first word without a rule, such as "program" or "-version", passes with any number of
    // words.
    return true;
}

// Every spelling of an image word the parser takes; written marks the one a relaunch
// writes for the mask. The tvconfig kind has none written.
struct ImageWord {
    const char* word;
    uint32_t mask;
    // At most one row per mask may be marked, because UPDATE_WrittenImageWord returns the first
    // marked match.
    bool written;
};

constexpr ImageWord kImageWords[] = {
    {"uImage", IMAGE_MASK_UIMAGE, true},          {"program", IMAGE_MASK_PROGRAM, true},
    {"program.img", IMAGE_MASK_PROGRAM, false},   {"u-boot", IMAGE_MASK_UBOOT, false},
    {"u-boot.bin", IMAGE_MASK_UBOOT, false},      {"uboot", IMAGE_MASK_UBOOT, true},
    {"config", IMAGE_MASK_CONFIG, true},          {"config.img", IMAGE_MASK_CONFIG, false},
    {"activex", IMAGE_MASK_ACTIVEX, true},        {"activex.img", IMAGE_MASK_ACTIVEX, false},
    {"slaveuboot", IMAGE_MASK_SLAVEUBOOT, true},  {"slavekernel", IMAGE_MASK_SLAVEKERNEL, true},
    {"slaveprogram", IMAGE_MASK_SLAVEPROGRAM, true},
    {"tvconfig", IMAGE_MASK_TVCONFIG, false},     {"tvconfig.img", IMAGE_MASK_TVCONFIG, false},
    {"all", IMAGE_MASK_ALL, true},
};

const ImageWord* FindImageWord(const char* word) {
    for (const ImageWord& entry : kImageWords) {
        if (std::strcmp(word, entry.word) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// Appends a word and one space; a word that no longer fits is dropped whole (false).
bool AppendUnrecognised(char* words, const char* word) {
    size_t used = std::strlen(words);
    size_t length = std::strlen(word);
    if (used + length + 1 > COM_WORDS_LEN - 1) {
        return false;
    }
    std::memcpy(words + used, word, length);
    words[used + length] = ' ';
    words[used + length + 1] = '\0';
    return true;
}

uint32_t SupportedMask() {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    // Without a selected profile no image kind counts as supported, so image words are accepted
    // but set no bits.
    return profile != nullptr ? profile->uiImageMask : 0;
}

// A folder's package name ("/Program.bin") is joined to it in a text of the folder's own
// size: a folder longer than this would name another file.
constexpr size_t kPackageNameRoom = sizeof "/Program.bin" - 1;

// What the parser knows while it walks the words.
struct Parse {
    int argc;
    char** argv;
    UPDATE_PARA_S& request;
    int index = 1;
    bool noPackageMark = false;
    std::string overlong;  // the first word that does not fit, said as a line

    // A value word given last has nothing to copy: its field keeps its value. room is what
    // the value may hold beside the field's terminator (less for a folder).
    template <size_t N>
    void Take(char (&field)[N], size_t reserved = 0) {
        if (index + 1 < argc) {
            const char* option = argv[index];
            const char* value = argv[index + 1];
            const size_t limit = N - 1 - reserved;
            const size_t length = std::strlen(value);
            if (length > limit && overlong.empty()) {
                overlong = std::string(option) + " takes at most " + std::to_string(limit) + " characters, " +
                           std::to_string(length) + " given: nothing fetched or changed";
            }
            CopyCut(field, value);
            ++index;
        }
    }
    // An informational request: it reads no package.
    void Ask(uint16_t reqType) {
        request.usUpdateType = 0;
        request.usReqType = reqType;
        noPackageMark = true;
    }
};

struct Option {
    const char* words[3];  // its spellings; unused ones are null
    // The handlers capture nothing, so they convert to plain function pointers and the table can
    // be constexpr.
    void (*apply)(Parse& parse);
};

constexpr Option kOptions[] = {
    {{"-version", "-ver", "-v"}, [](Parse& p) { p.Ask(REQ_TYPE_VERSION); }},
    {{"-i", "-innerversion"}, [](Parse& p) { p.Ask(REQ_TYPE_INNER_VERSION); }},
    {{"-help", "-h"}, [](Parse& p) { p.Ask(REQ_TYPE_HELP); }},
    {{"-d", "-debug"}, [](Parse& p) { p.request.usDebugFlag = 1; }},
    {{"-tftp"}, [](Parse& p) { p.request.usTransType = TRANS_TYPE_TFTP; p.Take(p.request.szRemote); }},
    {{"-ftp"}, [](Parse& p) { p.request.usTransType = TRANS_TYPE_FTP; p.Take(p.request.szRemote); }},
    {{"-local"},
     [](Parse& p) {
         p.request.usTransType = TRANS_TYPE_LOCAL;
         p.request.usRebootFlag = 1;
         p.request.usPathFlag = 1;
         p.Take(p.request.szPath, kPackageNameRoom);
     }},
    {{"-skydock"}, [](Parse& p) { p.request.usTransType = TRANS_TYPE_CLOUD; p.Take(p.request.szCloudUrl); }},
    {{"-path", "-P"}, [](Parse& p) { p.request.usPathFlag = 1; p.Take(p.request.szPath, kPackageNameRoom); }},
    {{"-u", "-username"}, [](Parse& p) { p.Take(p.request.szUser); }},
    {{"-p", "-password"}, [](Parse& p) { p.Take(p.request.szPassword); }},
    {{"-check", "-c"}, [](Parse& p) { p.request.usCheckFlag = 1; }},
    {{"-reboot", "-r"}, [](Parse& p) { p.request.usRebootFlag = 1; }},
    {{"-wait", "-w"}, [](Parse& p) { p.request.usRebootFlag = 0; }},
    {{"-force", "-f"}, [](Parse& p) { p.request.usForceFlag = 1; }},
    {{"-loop"}, [](Parse& p) { p.noPackageMark = true; }},
    {{"-fix"}, [](Parse& p) { p.request.usFixFlag = 1; }},
    {{"0"}, [](Parse& p) { p.request.usFixValue = 0; }},
    {{"1"}, [](Parse& p) { p.request.usFixValue = 1; }},
};

const Option* FindOption(const char* word) {
    for (const Option& option : kOptions) {
        for (const char* spelling : option.words) {
            if (spelling != nullptr && std::strcmp(word, spelling) == 0) {
                return &option;
            }
        }
    }
    return nullptr;
}

}  // namespace

int UPDATE_ParseArgs(int argc, char** argv, UPDATE_PARA_S* request, char* words, std::string* overlong) {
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
    Parse parse{argc, argv, *request, 1, false, {}};
    bool unrecognised = false;
    for (; parse.index < argc; ++parse.index) {
        const char* word = argv[parse.index];
        if (const Option* option = FindOption(word)) {
            option->apply(parse);
        } else if (const ImageWord* image = FindImageWord(word)) {
            request->usUpdateType = static_cast<uint16_t>(request->usUpdateType | (image->mask & supported));
        } else {
            if (!AppendUnrecognised(words, word) && parse.overlong.empty()) {
                parse.overlong = "the words this program does not know take more than " +
                                 std::to_string(COM_WORDS_LEN - 1) + " characters: nothing fetched or changed";
            }
            unrecognised = true;
        }
    }
    if (overlong != nullptr) {
        *overlong = parse.overlong;
    }

    if (!parse.noPackageMark) {
        request->usUpdateType = static_cast<uint16_t>(request->usUpdateType | IMAGE_MASK_UPDATE);
    }
    return unrecognised ? -1 : 0;
}

const char* UPDATE_WrittenImageWord(uint32_t mask) {
    for (const ImageWord& entry : kImageWords) {
        // The mask must match exactly: two kinds combined give nullptr unless together they equal
        // the "all" mask.
        if (entry.written && entry.mask == mask) {
            return entry.word;
        }
    }
    return nullptr;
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
    // The slave images are listed only where the profile supports them, by the same mask that
    // filters the parsed image words.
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
    // Pushes the text out at once, even when stdout is a pipe or file that stdio would buffer.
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
            // Any other character, such as a letter of a host name, ends the check without a log
            // line here; UPDATE_CheckRemoteAddr logs the address.
            return -1;
        }
    }
    // The last group has no dot after it, so its length is tested here. An empty text fails too,
    // with dots 0.
    if (dots == 3 && digits >= 1 && digits <= 3) {
        return 0;
    }
    LOG_BOTH("ip address  error(i)\n");
    return -1;
}

int UPDATE_CheckRemoteAddr(const UPDATE_PARA_S* request) {
    // These transports do not use szRemote, so there is no address to check.
    if (request->usTransType == TRANS_TYPE_LOCAL || request->usTransType == TRANS_TYPE_WEB ||
        request->usTransType == TRANS_TYPE_CLOUD) {
        return 0;
    }
    // TFTP is the default transport, so a command without a protocol word, such as "update
    // program", ends here with the help text.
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
