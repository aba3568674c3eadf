/*
 * Decides whether a package suits this device: the board must be in its compatibility list and,
 * unless forced, its public version must be newer than the installed one. UPDATE_CheckUpdateValid
 * runs these tests in order and also hands out the package checksum. Versions are compared by
 * parsing each text into a type string and a value string of fixed width, which are then compared
 * as text. The head and the compatibility list are cut up in place with NUL bytes, so a caller
 * that needs them whole must keep a copy.
 */
#include "package/version.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/version_texts.h"
#include "device/identity.h"
#include "package/package_format.h"
#include "platform/sys_log.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// Stage letter to the first value digit; 0 when the letter is no stage.
char StageDigit(char letter) {
    // The digit becomes the first character of the value, so the stage outranks everything behind
    // it. B and R tie at '4', E and F at '5'.
    switch (letter) {
    case 'D': return '0';
    case 'A': return '1';
    case 'T': return '2';
    case 'C': return '3';
    case 'B':
    case 'R': return '4';
    case 'E':
    case 'F': return '5';
    default: return 0;
    }
}

}  // namespace

// Returns 1 when the text is understood, else 0, possibly with fields partly filled.
// "B0203P04L05C00106" gives type "02001" (the 02 after the letter, then the 001 after C) and value
// "403040506" (4 for B, then 03, 04, 05 and 06).
int VER_Parse(const char* pszVersion, VER_INFO_S* pstInfo) {
    // The zeros stand for parts the text omits, so a version without P or L compares as if it had
    // 00 there. The extra byte copies the terminator.
    std::memcpy(pstInfo->acVerType, "00000", VER_TYPE_LEN + 1);
    std::memcpy(pstInfo->acVerValue, "000000000", VER_VALUE_LEN + 1);
    pstInfo->iCPart = 0;
    if (pszVersion == nullptr) {
        return 0;
    }
    const std::string_view text(pszVersion);
    // Positions past the end read as NUL, like the terminator itself.
    auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
    char* type = pstInfo->acVerType;
    char* value = pstInfo->acVerValue;

    const char stage = StageDigit(at(0));
    if (stage == 0) {
        return 0;
    }
    value[0] = stage;
    type[0] = at(1);
    type[1] = at(2);
    value[1] = at(3);
    value[2] = at(4);

    enum class Next { End, P, L, C, Invalid };
    // The two flags fix the order P, L, C: after P only L or C may follow, after L only C. A part
    // out of order or repeated is Invalid.
    auto classify = [](char c, bool allowP, bool allowL) {
        if (c == '\0') return Next::End;
        if (c == 'C') return Next::C;
        if (c == 'L' && allowL) return Next::L;
        if (c == 'P' && allowP) return Next::P;
        return Next::Invalid;
    };
    size_t position = 5;
    Next next = classify(at(position), true, true);
    bool afterL = false;
    if (next == Next::P) {
        value[3] = at(position + 1);
        value[4] = at(position + 2);
        position += 3;
        next = classify(at(position), false, true);
    }
    if (next == Next::L) {
        value[5] = at(position + 1);
        value[6] = at(position + 2);
        position += 3;
        next = classify(at(position), false, false);
        afterL = true;
    }
    if (next == Next::C) {
        type[2] = at(position + 1);
        type[3] = at(position + 2);
        type[4] = at(position + 3);
        value[7] = at(position + 4);
        value[8] = at(position + 5);
        // Only a C part with no L part before it sets the mark: "B0203C00106" gives 1,
        // "B0203L05C00106" gives 0. VER_Compare uses it to choose how much to compare.
        pstInfo->iCPart = afterL ? 0 : 1;
        return 1;
    }
    return next == Next::End ? 1 : 0;
}

// A different type gives -1 just as an older value does, so -1 does not prove that the image is
// older. Values made of digits have equal width, so text order is also number order.
int VER_CompareParts(const VER_INFO_S* pstImage, const VER_INFO_S* pstBoard, size_t typeLen, size_t valueLen) {
    if (std::strncmp(pstImage->acVerType, pstBoard->acVerType, typeLen) != 0) {
        return -1;
    }
    const int order = std::strncmp(pstImage->acVerValue, pstBoard->acVerValue, valueLen);
    return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

bool PKG_VersionTakenAsNewer(const char* pszVersion) {
    const size_t length = std::strlen(pszVersion);
    // The length test must come first: for an empty text, length - 1 would wrap round and index
    // far outside it.
    return length > 0 && pszVersion[length - 1] == 'T';
}

int VER_Compare(const char* pszImageVer, const char* pszBoardVer) {
    static constexpr char kCompareModule[] = "ver_cmp";
    if (pszImageVer == nullptr || pszBoardVer == nullptr) {
        return -1;
    }
    // This comes before parsing, so a trailing T on either side gives 1 even when the rest of the
    // text could not be parsed.
    if (PKG_VersionTakenAsNewer(pszImageVer) || PKG_VersionTakenAsNewer(pszBoardVer)) {
        return 1;
    }
    VER_INFO_S image;
    VER_INFO_S board;
    // A text that cannot be parsed gives 0, the same as equal versions, and
    // UPDATE_CheckUpdateValid then refuses the package as not newer.
    if (VER_Parse(pszImageVer, &image) == 0) {
        LOG_BOTH_AS(kCompareModule, "Invalid img version %s\n", SYS_LogText(pszImageVer).c_str());
        return 0;
    }
    if (VER_Parse(pszBoardVer, &board) == 0) {
        LOG_BOTH_AS(kCompareModule, "Invalid board version %s\n", SYS_LogText(pszBoardVer).c_str());
        return 0;
    }
    LOG_BOTH_AS(kCompareModule, "Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, C %d)\n",
                SYS_LogText(pszImageVer).c_str(), SYS_LogText(image.acVerType).c_str(),
                SYS_LogText(image.acVerValue).c_str(), image.iCPart, SYS_LogText(pszBoardVer).c_str(),
                SYS_LogText(board.acVerType).c_str(), SYS_LogText(board.acVerValue).c_str(), board.iCPart);
    // Older installed versions, and a C-marked one against a package without, compare
    // only the base type and the value without the C-number.
    const bool shortCompare =
        std::strncmp(board.acVerValue, "41600", 5) < 0 || (board.iCPart == 1 && image.iCPart == 0);
    // An installed value "403040506" sorts below "41600", so only two type and seven value
    // characters count, and an image with value "403040509" and the same type gives 0. The full
    // comparison would give 1.
    return shortCompare ? VER_CompareParts(&image, &board, 2, 7) : VER_CompareParts(&image, &board, 5, 9);
}

bool PKG_FindBoard(char* pszCompatList, const char* pszBoardType, void (*examined)(const char*, const char*)) {
    char* cursor = pszCompatList;
    // The end is fixed before the first '$' is overwritten, which lets the loop go on past the
    // NULs it writes. A second call on the same list would see only the first entry.
    char* const end = pszCompatList + std::strlen(pszCompatList);
    unsigned count = 0;
    while (cursor < end && count < PKG_COMPAT_MAX_ENTRIES) {
        char* separator = static_cast<char*>(std::memchr(cursor, '$', static_cast<size_t>(end - cursor)));
        if (separator != nullptr) {
            *separator = '\0';
        }
        // "$$" leaves an empty entry: it names no board.
        if (*cursor != '\0') {
            // Only entries with text count towards PKG_COMPAT_MAX_ENTRIES: "X$$Y" uses up two, not
            // three.
            ++count;
            char entry[PKG_BOARD_MATCH_LEN + 1];
            std::snprintf(entry, sizeof entry, "%s", cursor);
            if (examined != nullptr) {
                examined(entry, pszBoardType);
            }
            // An entry shorter than PKG_BOARD_MATCH_LEN must equal the board type in full, since
            // its NUL is compared too. A longer one was cut above and matches on its first
            // PKG_BOARD_MATCH_LEN characters.
            if (std::strncmp(pszBoardType, entry, PKG_BOARD_MATCH_LEN) == 0) {
                return true;
            }
        }
        if (separator == nullptr) {
            break;
        }
        cursor = separator + 1;
    }
    return false;
}

int UPDATE_CheckBoardCompatible(char* pszCompatList, const char* pszBoardType) {
    // The lambda captures nothing, which is what lets it convert to the plain function pointer
    // that PKG_FindBoard takes.
    const auto logEntry = [](const char* entry, const char* board) {
        LOG_ONLY("Get compatible board type: %s, pszBoardType: %s\n", SYS_LogText(entry).c_str(),
                 SYS_LogText(board).c_str());
    };
    if (PKG_FindBoard(pszCompatList, pszBoardType, logEntry)) {
        LOG_ONLY("Board Compatible\n");
        return 0;
    }
    LOG_BOTH("Board type is not compatible.\n");
    return -1;
}

int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char* pszHead, char* pszCompatList, uint32_t* puCrcNum) {
    ID_VERSION_S installed;
    // This failure ends the check before the force flag is looked at, so a forced update also
    // needs a readable installed version.
    if (ID_ReadInstalledVersion(&installed) != 0) {
        LOG_ONLY("get Currentversion failed!\n");
        return COM_ERR_NOT_NEWER;
    }

    // The fields must be taken before the loop below replaces the separators they are split at.
    const PKG_HEAD_FIELDS_S fields = PKG_SplitHead(pszHead);
    const size_t headLength = std::strlen(pszHead);
    for (size_t i = 0; i < headLength; ++i) {
        if (pszHead[i] == '$') {
            pszHead[i] = '\0';
        }
    }
    // The versions and the checksum are handed on before any test of the package, so they are set
    // even when it is then refused for its board or version.
    COM_SetVersions(installed.szInner, fields.strPub.c_str());
    *puCrcNum = PKG_ParseCrcSum(fields.strCrcSum);
    LOG_ONLY("crcSum:%s, *puCrcNum:%u\n", SYS_LogText(fields.strCrcSum).c_str(), *puCrcNum);

    // The result of the board query is ignored; this text is what gets compared if the call leaves
    // the buffer untouched.
    char board[ID_TEXT_LEN] = "Unknown";
    (void)FUNC_GetBoardType(board);
    if (UPDATE_CheckBoardCompatible(pszCompatList, board) != 0) {
        return COM_ERR_BOARD;
    }
    // Only the value 1 forces, and it skips just the version test: the board test has already run.
    if (usForceFlag == 1) {
        return 0;
    }
    LOG_ONLY("BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: %s, \n"
             "Image PubVersion: %s\n",
             SYS_LogText(board).c_str(), SYS_LogText(installed.szInner).c_str(), SYS_LogText(fields.strInner).c_str(),
             SYS_LogText(installed.szPub).c_str(), SYS_LogText(fields.strPub).c_str());
    // Below 1 covers more than older and equal versions: a differing type (-1) and a text that
    // cannot be parsed (0) are refused here as well.
    if (VER_Compare(fields.strPub.c_str(), installed.szPub) < 1) {
        LOG_BOTH("Local version bigger than or equal as update version, not need update!\n");
        return COM_ERR_NOT_NEWER;
    }
    return 0;
}
