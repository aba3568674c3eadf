// The update request built from the command line.
#pragma once
#include <cstddef>
#include <cstdint>

// Codes that select a transport and a kind of request, and the fixed-size plain struct that
// carries one request's codes, flags and text.
inline constexpr uint16_t TRANS_TYPE_TFTP = 0;
inline constexpr uint16_t TRANS_TYPE_FTP = 1;
inline constexpr uint16_t TRANS_TYPE_WEB = 2;
inline constexpr uint16_t TRANS_TYPE_LOCAL = 3;
inline constexpr uint16_t TRANS_TYPE_TFTP2 = 4;  // second tftp code, handled like tftp
inline constexpr uint16_t TRANS_TYPE_CLOUD = 5;

// Whether the kind fetches into /tmp with the busybox applets (tftp, its second code, ftp):
// the other kinds read the package where it lies, or download it over HTTP.
constexpr bool COM_FetchesIntoTmp(uint16_t transType) {
    return transType == TRANS_TYPE_TFTP || transType == TRANS_TYPE_FTP || transType == TRANS_TYPE_TFTP2;
}

inline constexpr uint16_t REQ_TYPE_INNER_VERSION = 0;
inline constexpr uint16_t REQ_TYPE_VERSION_OLD = 1;
inline constexpr uint16_t REQ_TYPE_VERSION = 20;
inline constexpr uint16_t REQ_TYPE_HELP = 30;

inline constexpr size_t COM_WORDS_LEN = 512;  // the unrecognised-word text

// No member has a default initialiser, so a local declared without {} holds indeterminate values.
// Zeroed does not mean unset: 0 is also TRANS_TYPE_TFTP and REQ_TYPE_INNER_VERSION.
struct UPDATE_PARA_S {
    uint16_t usUpdateType;
    uint16_t usReqType;
    uint16_t usTransType;
    uint16_t usForceFlag;
    uint16_t usRebootFlag;
    uint16_t usDebugFlag;
    uint16_t usPathFlag;
    uint16_t usCheckFlag;
    uint16_t usFixFlag;
    uint16_t usFixValue;
    // Sizes count the terminating NUL: a C string of at most 31 bytes fits here, 511 in szPath.
    char szRemote[32];
    char szUser[32];
    char szPassword[32];
    char szPath[512];
    char szCloudUrl[256];
};
