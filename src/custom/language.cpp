#include "custom/language.h"

#include <mxml.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "custom/custom.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

#if defined(__SANITIZE_ADDRESS__)
#define UPDATE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define UPDATE_LEAK_CHECKED 1
#endif
#endif
#ifdef UPDATE_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr char kCapabilityFile[] = "/var/devcap/devcap.xml";
constexpr char kCfgInfoFile[] = "/tmp/cfginfo.txt";
constexpr size_t kLineBuffer = 64;

struct TreeDeleter {
    void operator()(mxml_node_t* node) const { mxmlDelete(node); }
};
using XmlTree = std::unique_ptr<mxml_node_t, TreeDeleter>;

// A decimal number as the device's C library converts it (strtoul, base 10, on a 32-bit
// unsigned long): blanks, an optional sign, the digits up to the first other character; a
// value beyond 32 bits is 4294967295 whatever its sign. A minus sign negates the value modulo
// 2^32 ("-1" is 4294967295) where it is taken (the default language); the support list takes
// only "+" and reads a "-" as no number.
uint32_t ConvertUnsigned(std::string_view text, bool takeMinus) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos) {
        return 0;
    }
    const bool negative = takeMinus && text[at] == '-';
    if (text[at] == '+' || negative) {
        ++at;
    }
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        if (value > UINT32_MAX) {
            return UINT32_MAX;
        }
    }
    return negative ? static_cast<uint32_t>(0U - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

// The document exactly as mxmlLoadFile(NULL, ...) gives it: the file's first node with
// everything below it (a leading "<?xml ...?>" holds the rest of the file), or nothing
// when the file does not parse or holds a second node at the top, a comment included.
// For some of the files it gives up on, and for text after the root element, the library
// loses nodes it made outside the document; those few bytes stay with the process (the
// device reads this file once per update), and the leak checker of test builds is told so.
mxml_node_t* LoadDocument(FILE* file) {
#ifdef UPDATE_LEAK_CHECKED
    __lsan::ScopedDisabler libraryLeaksAreKnown;
#endif
    return mxmlLoadFile(MXML_NO_PARENT, file, MXML_NO_CALLBACK);
}

}  // namespace

namespace {

// The code table: ids 0..31 have codes; rows 32..127 stay empty (id 0, no code).
const LANGUAGE_CODE_S kLangCodes[LANG_TABLE_ROWS] = {
    {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},   {4, "KO"},   {5, "FR"},  {6, "ES"},   {7, "RU"},
    {8, "DE"},  {9, "FA"},  {10, "PL"},   {11, "ID"},  {12, "TH"},  {13, "PT"}, {14, "AR"},  {15, "IW"},
    {16, "IT"}, {17, "EL"}, {18, "CS"},   {19, "TR"},  {20, "DA"},  {21, "NO"}, {22, "RO"},  {23, "DU"},
    {24, "SK"}, {25, "HU"}, {26, "BUL"},  {27, "CRO"}, {28, "LV"},  {29, "UK"}, {30, "SER"}, {31, "VN"},
};

}  // namespace

void FUNC_ParseNumList(std::string_view text, size_t count, uint32_t* words) {
    size_t filled = 0;
    while (filled < count && !text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view field = text.substr(0, comma);
        if (!field.empty()) {
            words[filled++] = ConvertUnsigned(field, false);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
}

int FUNC_IsAllZero(const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (words[i] != 0) {
            return 0;
        }
    }
    return 1;
}

int FUNC_IsLangSupported(const uint32_t support[LANG_SET_WORDS], uint32_t id) {
    if (id > LANG_MAX_ID) {
        return 0;
    }
    return (support[id / 32] >> (id % 32)) & 1U;
}

const char* FUNC_GetLangCode(uint32_t id) {
    for (const LANGUAGE_CODE_S& row : kLangCodes) {
        if (row.uiLangId == id) {
            return row.szLangCode;
        }
    }
    return nullptr;
}

std::string CUSTOM_FormatCfgInfo(const uint32_t support[LANG_SET_WORDS], uint8_t defaultId) {
    std::string text = "@@\r\nE_CONFIG_VER:1.00\r\n";
    char line[kLineBuffer] = {};
    if (defaultId <= LANG_MAX_ID) {
        // Ids from 32 up have no code: the line is left out, as for no default at all.
        if (const char* code = FUNC_GetLangCode(defaultId); code != nullptr && *code != '\0') {
            std::snprintf(line, sizeof line, "DEFAULT_LANGUAGE:%s\r\n", code);
            text += line;
        }
    }
    if (!FUNC_IsAllZero(support, LANG_SET_WORDS)) {
        std::snprintf(line, sizeof line, "SUPPORT_LANGUAGE:%x,%x,%x,%x\r\n", support[0], support[1], support[2],
                      support[3]);
        text += line;
    }
    text += "$$\r\n";
    return text;
}

int FUNC_GetXmlLanguage(uint32_t support[LANG_SET_WORDS], uint8_t* defaultId) {
    static constexpr char kXmlModule[] = "update_comm";
    uint32_t words[LANG_SET_WORDS] = {};
    uint8_t current = LANG_NONE;
    const std::string path = SYS_Path(kCapabilityFile);
    if (!SYS_Exists(path)) {
        LOG_BOTH_AS(kXmlModule, "%s inexistence\n", path.c_str());
        return -1;
    }
    XmlTree tree;
    {
        UniqueFile file = SYS_OpenStream(path, "r");
        if (!file) {
            LOG_BOTH_AS(kXmlModule, "Failed to open file(%s)\n", path.c_str());
            return -1;
        }
        tree.reset(LoadDocument(file.get()));
    }
    if (!tree) {
        LOG_BOTH_AS(kXmlModule, "XmlNode is NULL.\n");
        return -1;
    }
    mxml_node_t* custom = mxmlFindElement(tree.get(), tree.get(), "ACustomCfg", nullptr, nullptr, MXML_DESCEND);
    if (custom == nullptr) {
        LOG_BOTH_AS(kXmlModule, "A custom node is NULL.\n");
    } else if (const char* list = mxmlElementGetAttr(custom, "SupportLanguage"); list != nullptr) {
        FUNC_ParseNumList(list, LANG_SET_WORDS, words);
    }
    mxml_node_t* language = mxmlFindElement(tree.get(), tree.get(), "CurLanguage", nullptr, nullptr, MXML_DESCEND);
    if (language == nullptr) {
        LOG_BOTH_AS(kXmlModule, "Current language node is NULL.\n");
    } else if (const char* text = mxmlGetText(language, nullptr); text != nullptr) {
        current = static_cast<uint8_t>(ConvertUnsigned(text, true) & 0xFFU);
    }
    if (current == LANG_NONE && FUNC_IsAllZero(words, LANG_SET_WORDS)) {
        LOG_BOTH_AS(kXmlModule, "Default and support language are inexistence.\n");
        return -1;
    }
    if (!FUNC_IsLangSupported(words, current)) {
        LOG_BOTH_AS(kXmlModule, "Default language(%u) is not in support language(%u/%u/%u/%u).\n", current, words[0],
                    words[1], words[2], words[3]);
        return -1;
    }
    std::copy(std::begin(words), std::end(words), support);
    *defaultId = current;
    return 0;
}

int UPDATE_LoadLanguageCfg() {
    uint32_t support[LANG_SET_WORDS] = {};
    uint8_t current = LANG_NONE;
    int result = FUNC_GetXmlLanguage(support, &current);
    if (result != 0) {
        return result;
    }
    LOG_BOTH("Get xml language default:%u, support:%u,%u,%u,%u.\n", current, support[0], support[1], support[2],
             support[3]);
    if (current <= LANG_MAX_ID && FUNC_GetLangCode(current) == nullptr) {
        LOG_BOTH("Default language(%u) has no code, written without DEFAULT_LANGUAGE.\n", current);
    }
    const std::string path = SYS_Path(kCfgInfoFile);
    {
        // A scratch file of /tmp, root's alone: never written through a link or into another
        // user's file planted at its name.
        UniqueFile file = SYS_StreamOf(SYS_CreateScratch(path.c_str(), O_WRONLY, 0600), "wb");
        if (!file) {
            LOG_BOTH("Failed to open %s.\n", path.c_str());
            return -1;
        }
        const std::string text = CUSTOM_FormatCfgInfo(support, current);
        if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
            // A cut file is never handed to the device.
            LOG_BOTH("Failed to write %s.\n", path.c_str());
            file.reset();
            (void)SYS_Unlink(path);
            return -1;
        }
    }
    long loaded = UPDATE_LoadCfgInfo(path.c_str());
    if (loaded != 0) {
        LOG_BOTH("Failed to load %s, %ld.\n", path.c_str(), loaded);
    }
    (void)FUNC_System("rm -f " + SYS_ShellQuote(path));
    return 0;
}
