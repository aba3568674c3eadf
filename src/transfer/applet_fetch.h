// One file fetched into /tmp by the system's busybox applets: tftp (for the two tftp kinds)
// and ftpget (ftp). The one command line and the one round of attempts of both fetches: the
// package's (load_remote.h) and the direct update's image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/update_para.h"

inline constexpr int XFER_TFTP_BLOCK_SIZE = 8192;
inline constexpr int XFER_FETCH_ATTEMPTS = 3;
inline constexpr size_t XFER_CMD_LEN = 512;  // a command line and its terminator

struct XFER_FETCH_S {
    uint16_t usTransType;  // TRANS_TYPE_TFTP, TRANS_TYPE_TFTP2 or TRANS_TYPE_FTP
    const char* pszServer;
    const char* pszUser;
    const char* pszPassword;
    std::string strRemote;  // the file's name on the server
    std::string strLocal;   // the file the applet makes, in /tmp
};

// The applet's command line into command (XFER_CMD_LEN bytes, cut there): prefix, then
// "tftp -g -r REMOTE -l LOCAL SERVER -b 8192" or "ftpget -u USER -p PASSWORD SERVER LOCAL
// REMOTE", every outside word quoted so that none can change what the shell runs.
// passwordWord is the password as the line shows it (quoted for the line that runs, a mask
// for the logged copy). What the applet prints on its standard error is left to the caller
// of the line. Returns the length the whole line needs: XFER_CMD_LEN or more means it was cut.
size_t XFER_FormatFetch(const XFER_FETCH_S& fetch, const std::string& prefix, const std::string& passwordWord,
                        char* command);

enum XFER_FETCH_E {
    XFER_FETCHED = 0,    // the applet made the file, taken as this run's own
    XFER_FETCH_FAILED,   // every attempt failed
    XFER_NAME_TAKEN,     // something the applet must not write into stands at the name
    XFER_FETCH_REFUSED,  // what the applet left could be changed by another user: removed
};
// Runs command up to XFER_FETCH_ATTEMPTS times, with a one-second pause after every failed
// attempt (the last one too). Before each attempt the local name is cleared ("cannot make
// %s: %s" when it cannot be), and the file of a successful attempt is used only when it is
// root's alone ("fetched WHAT %s refused: %s" otherwise). With logErrors the applet's
// standard error goes to the log, line by line, escaped and named ("tftp said: ..."); else it
// goes where the caller's goes.
[[nodiscard]] XFER_FETCH_E XFER_RunFetch(const XFER_FETCH_S& fetch, const char* command, const char* what,
                                         bool logErrors);

// The direct update's fetch of one raw image: "loadinging....", the logged command (password
// masked), then XFER_RunFetch ("loading done!"; "load image file failed! please try again!"
// after the last failed attempt). 0 when the image is in place, -1 otherwise.
[[nodiscard]] int XFER_FetchImage(const UPDATE_PARA_S& request, const std::string& remote, const std::string& local);
