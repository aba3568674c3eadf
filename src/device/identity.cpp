#include "device/identity.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr char kUnknown[] = "Unknown";
constexpr size_t kProcLine = 256;     // first line of a /proc entry: 255 characters
constexpr size_t kVersionPiece = 128; // version file lines are read 127 characters at a time
constexpr size_t kVersionFileLimit = size_t{1} << 20;  // far more than the few lines it holds

// Copies at most size - 1 characters and terminates the result, cutting a longer value without
// notice. The precision is needed because a string_view has no terminator of its own. The value
// must not lie inside buffer, since snprintf does not allow its source and target to overlap.
void SetText(char* buffer, size_t size, std::string_view value) {
    std::snprintf(buffer, size, "%.*s", static_cast<int>(value.size()), value.data());
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The next white-space separated word of text from *at on (empty when there is none).
std::string_view NextWord(std::string_view text, size_t* at) {
    size_t start = *at;
    while (start < text.size() && IsBlank(text[start])) {
        ++start;
    }
    size_t end = start;
    while (end < text.size() && !IsBlank(text[end])) {
        ++end;
    }
    *at = end;
    return text.substr(start, end - start);
}

// One piece of the version file (at most 127 characters, ending at its line end).
void ParseVersionPiece(std::string_view piece, ID_VERSION_S* version) {
    // Text in memory may hold a NUL where a C string would have ended; cutting there gives both
    // callers the same result. Without a NUL, find returns npos and the whole piece stays.
    piece = piece.substr(0, piece.find('\0'));
    struct Key {
        std::string_view key;
        char* target;
        size_t size;
    };
    const Key keys[] = {
        {"PUB:", version->szPub, sizeof version->szPub},
        {"NEW:", version->szNewPub, sizeof version->szNewPub},
        {"INN:", version->szInner, sizeof version->szInner},
    };
    // Only the first word counts: "PUB: V1.0 beta" stores "V1.0". A bare "PUB:" ends the search
    // too, but leaves the default in place.
    for (const Key& key : keys) {
        if (piece.substr(0, key.key.size()) == key.key) {
            size_t at = key.key.size();
            std::string_view word = NextWord(piece, &at);
            if (!word.empty()) {
                SetText(key.target, key.size, word);
            }
            return;
        }
    }
    constexpr std::string_view kBuild = "BUILD:";
    if (piece.substr(0, kBuild.size()) == kBuild) {
        size_t at = kBuild.size();
        std::string_view date = NextWord(piece, &at);
        // Date and time are stored one by one, so a line with a date alone changes the date and
        // keeps the time that was there.
        if (date.empty()) {
            return;
        }
        SetText(version->szBuildDate, sizeof version->szBuildDate, date);
        std::string_view time = NextWord(piece, &at);
        if (!time.empty()) {
            SetText(version->szBuildTime, sizeof version->szBuildTime, time);
        }
    }
}

// Runs "cat PATH" and keeps its first line without the last character (its line end).
int ReadProcLine(const char* devicePath, char* value) {
    UniquePipe pipe = SYS_OpenPipe("cat " + SYS_ShellPath(devicePath));
    char line[kProcLine] = {};
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        SetText(value, ID_TEXT_LEN, kUnknown);
        return -1;
    }
    const size_t length = std::strlen(line);
    SetText(value, ID_TEXT_LEN, std::string_view(line, length == 0 ? 0 : length - 1));
    return 0;
}

int CmdlineNames(const char* word) {
    UniquePipe pipe = SYS_OpenPipe("cat " + SYS_ShellPath("/proc/cmdline"));
    char line[kProcLine] = {};
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return -1;
    }
    return std::strstr(line, word) != nullptr ? 0 : -1;
}

}  // namespace

// Writes only the fields whose keys occur, so *version must be initialised beforehand.
void ID_ParseVersionText(std::string_view text, ID_VERSION_S* version) {
    // The same pieces a line reader with a 128-byte buffer sees.
    while (!text.empty()) {
        // A line of 200 characters and no line end becomes pieces of 127 and 73, and the second is
        // searched for a key as if it were a new line. At least one character is taken each time,
        // so the loop ends.
        size_t length = std::min(text.size(), kVersionPiece - 1);
        const size_t lineEnd = text.substr(0, length).find('\n');
        if (lineEnd != std::string_view::npos) {
            length = lineEnd + 1;
        }
        ParseVersionPiece(text.substr(0, length), version);
        text.remove_prefix(length);
    }
}

int FUNC_GetBoardType(char* pszBoardType) { return ReadProcLine("/proc/board_type", pszBoardType); }

int FUNC_GetUbootVersion(char* pszUbootVersion) { return ReadProcLine("/proc/uboot_rev", pszUbootVersion); }

int FUNC_RootfsIsYaffs2() { return CmdlineNames("yaffs2"); }
int FUNC_RootfsIsJffs2() { return CmdlineNames("jffs2"); }
int FUNC_RootfsIsSquashfs() { return CmdlineNames("squashfs"); }

int UPDATE_GetCurrentVersion(char* pszPubVersion, char* pszNewPubVersion, char* pszInnerVersion,
                             char* pszBuildDate, char* pszBuildTime) {
    const std::string programFile = SYS_Path("/program/.version");
    const std::string path = SYS_Exists(programFile) ? programFile : SYS_Path("/.version");
    const UniqueFd file(SYS_Open(path, O_RDONLY));
    if (!file) {
        LOG_BOTH("open version file error\n");
        SetText(pszPubVersion, ID_TEXT_LEN, kUnknown);
        SetText(pszNewPubVersion, ID_TEXT_LEN, kUnknown);
        SetText(pszInnerVersion, ID_TEXT_LEN, kUnknown);
        return -1;
    }
    ID_VERSION_S version{};
    SetText(version.szPub, sizeof version.szPub, pszPubVersion);
    SetText(version.szNewPub, sizeof version.szNewPub, pszNewPubVersion);
    SetText(version.szInner, sizeof version.szInner, pszInnerVersion);
    SetText(version.szBuildDate, sizeof version.szBuildDate, pszBuildDate);
    SetText(version.szBuildTime, sizeof version.szBuildTime, pszBuildTime);
    std::string text;
    (void)SYS_ReadAll(file.get(), kVersionFileLimit, &text);  // what was read before an error counts
    ID_ParseVersionText(text, &version);
    SetText(pszPubVersion, ID_TEXT_LEN, version.szPub);
    SetText(pszNewPubVersion, ID_TEXT_LEN, version.szNewPub);
    SetText(pszInnerVersion, ID_TEXT_LEN, version.szInner);
    SetText(pszBuildDate, ID_BUILD_DATE_LEN, version.szBuildDate);
    SetText(pszBuildTime, ID_BUILD_TIME_LEN, version.szBuildTime);
    return 0;
}

// Turns "V1.2" with "2019-05-20" into "V1.2.190520". A date that does not give three numbers, the
// empty default among them, leaves the version as it was.
void FUNC_AppendBuildDate(const char* pszBuildDate, char* pszVersion) {
    int year = 0;
    unsigned char month = 0;
    unsigned char day = 0;
    if (std::sscanf(pszBuildDate, "%d-%hhu-%hhu", &year, &month, &day) != 3) {
        return;
    }
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, ".%02d%02hhu%02hhu", year % 100, month, day);
    // The copy lets SetText write back into the buffer the text came from. strnlen stops the read
    // at 127 characters, and a result longer than that loses its end.
    std::string version(pszVersion, strnlen(pszVersion, ID_TEXT_LEN - 1));
    version += suffix;
    SetText(pszVersion, ID_TEXT_LEN, version);
}

// The defaults must be set before the read, which takes them over for each key the file lacks.
int ID_ReadInstalledVersion(ID_VERSION_S* pstVersion) {
    *pstVersion = ID_VERSION_S{"Unknown", "Unknown", "Unknown", "", ""};
    return UPDATE_GetCurrentVersion(pstVersion->szPub, pstVersion->szNewPub, pstVersion->szInner,
                                    pstVersion->szBuildDate, pstVersion->szBuildTime);
}

void UPDATE_ShowVersion(int mode) {
    ID_VERSION_S installed;
    (void)ID_ReadInstalledVersion(&installed);
    char board[ID_TEXT_LEN] = "Unknown";
    char uboot[ID_TEXT_LEN] = "Unknown";
    (void)FUNC_GetBoardType(board);
    (void)FUNC_GetUbootVersion(uboot);
    FUNC_AppendBuildDate(installed.szBuildDate, installed.szNewPub);
    if (mode == ID_SHOW_INNER_VERSION) {
        CON_ONLY("Inerversion: %s\n", SYS_LogText(installed.szInner).c_str());
    } else if (mode == ID_SHOW_ALL_VERSIONS) {
        CON_ONLY("Current version: %s\n", SYS_LogText(installed.szPub).c_str());
        CON_ONLY("New Pub version: %s\n", SYS_LogText(installed.szNewPub).c_str());
        CON_ONLY("Inerversion: %s\n", SYS_LogText(installed.szInner).c_str());
        CON_ONLY("Board type: %s\n", SYS_LogText(board).c_str());
        CON_ONLY("Uboot version: %s\n", SYS_LogText(uboot).c_str());
        CON_ONLY("Build date: %s %s\n", SYS_LogText(installed.szBuildDate).c_str(),
                 SYS_LogText(installed.szBuildTime).c_str());
    }
}
