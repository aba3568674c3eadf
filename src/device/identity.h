// Device identity and installed version, read from /proc and the version file.
#pragma once
#include <cstddef>
#include <string_view>

inline constexpr size_t ID_TEXT_LEN = 128;       // board type, revision, versions
inline constexpr size_t ID_BUILD_DATE_LEN = 11;  // "2019-05-20"
inline constexpr size_t ID_BUILD_TIME_LEN = 9;   // "10:11:12"

// Board type / boot loader revision: first line of /proc/board_type or /proc/uboot_rev
// without its last character, into a 128-byte buffer; "Unknown" and -1 when unreadable.
[[nodiscard]] int FUNC_GetBoardType(char* pszBoardType);
[[nodiscard]] int FUNC_GetUbootVersion(char* pszUbootVersion);

// Root file system kind from the kernel command line: 0 when named, -1 otherwise.
int FUNC_RootfsIsYaffs2();
int FUNC_RootfsIsJffs2();
int FUNC_RootfsIsSquashfs();

// Reads /program/.version (or /.version when the first does not exist) into three
// 128-byte version buffers and the 11-byte date and 9-byte time buffers. 0 once a file
// was opened; -1 with "Unknown" in the three versions when neither opens.
[[nodiscard]] int UPDATE_GetCurrentVersion(char* pszPubVersion, char* pszNewPubVersion, char* pszInnerVersion,
                             char* pszBuildDate, char* pszBuildTime);

// Appends ".YYMMDD" from a "Y-M-D" build date to the version (128-byte buffer).
void FUNC_AppendBuildDate(const char* pszBuildDate, char* pszVersion);

// What UPDATE_ShowVersion prints: the inner version alone ("-i"), or the full report of the
// versions, the board type and the boot loader revision ("-v"). Any other mode prints nothing.
inline constexpr int ID_SHOW_INNER_VERSION = 0;
inline constexpr int ID_SHOW_ALL_VERSIONS = 20;
void UPDATE_ShowVersion(int mode);

// The values of a version file's text, as UPDATE_GetCurrentVersion keeps them: a key's
// buffer is only written when a line gives it a value.
struct ID_VERSION_S {
    char szPub[ID_TEXT_LEN];
    char szNewPub[ID_TEXT_LEN];
    char szInner[ID_TEXT_LEN];
    char szBuildDate[ID_BUILD_DATE_LEN];
    char szBuildTime[ID_BUILD_TIME_LEN];
};
void ID_ParseVersionText(std::string_view text, ID_VERSION_S* pstVersion);

// The installed versions as every caller prepares them ("Unknown" versions, empty date and
// time), then read with UPDATE_GetCurrentVersion; returns its result.
[[nodiscard]] int ID_ReadInstalledVersion(ID_VERSION_S* pstVersion);
