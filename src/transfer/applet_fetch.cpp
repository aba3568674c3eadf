#include "transfer/applet_fetch.h"

#include <cstdio>
#include <string>

#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_process.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

const char* AppletName(uint16_t transType) { return transType == TRANS_TYPE_FTP ? "ftpget" : "tftp"; }

// What the applet printed, one log line per line, named and escaped: a server's error text
// can neither end a line of the log nor pass for one of the update's own.
void LogAppletErrors(const char* applet, const std::string& errors) {
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find('\n', start);
        if (end == std::string::npos) {
            end = errors.size();
        }
        if (end > start) {
            LOG_ONLY("%s said: %s\n", applet, SYS_LogText(errors.substr(start, end - start)).c_str());
        }
        start = end + 1;
    }
}

}  // namespace

size_t XFER_FormatFetch(const XFER_FETCH_S& fetch, const std::string& prefix, const std::string& passwordWord,
                        char* command) {
    int length = 0;
    if (fetch.usTransType == TRANS_TYPE_FTP) {
        length = std::snprintf(command, XFER_CMD_LEN, "%sftpget -u %s -p %s %s %s %s", prefix.c_str(),
                               SYS_ShellQuote(fetch.pszUser).c_str(), passwordWord.c_str(),
                               SYS_ShellQuote(fetch.pszServer).c_str(), SYS_ShellQuote(fetch.strLocal).c_str(),
                               SYS_ShellQuote(fetch.strRemote).c_str());
    } else {
        length = std::snprintf(command, XFER_CMD_LEN, "%stftp -g -r %s -l %s %s -b %d", prefix.c_str(),
                               SYS_ShellQuote(fetch.strRemote).c_str(), SYS_ShellQuote(fetch.strLocal).c_str(),
                               SYS_ShellQuote(fetch.pszServer).c_str(), XFER_TFTP_BLOCK_SIZE);
    }
    return length < 0 ? XFER_CMD_LEN : static_cast<size_t>(length);
}

XFER_FETCH_E XFER_RunFetch(const XFER_FETCH_S& fetch, const char* command, const char* what, bool logErrors) {
    const std::string& local = fetch.strLocal;
    std::string why;
    for (int attempt = 1; attempt <= XFER_FETCH_ATTEMPTS; ++attempt) {
        if (!SYS_ClearScratchName(local, &why)) {
            LOG_BOTH("cannot make %s: %s\n", SYS_LogText(local).c_str(), SYS_LogText(why).c_str());
            return XFER_NAME_TAKEN;
        }
        int fetched = 0;
        if (logErrors) {
            std::string errors;
            fetched = SYS_SystemErrors(command, &errors);
            LogAppletErrors(AppletName(fetch.usTransType), errors);
        } else {
            fetched = FUNC_System(command);
        }
        if (fetched == 0) {
            if (!SYS_AdoptProgramFile(local, 0600, &why)) {
                LOG_BOTH("fetched %s %s refused: %s\n", what, SYS_LogText(local).c_str(), SYS_LogText(why).c_str());
                (void)SYS_ClearScratchName(local, nullptr);
                return XFER_FETCH_REFUSED;
            }
            return XFER_FETCHED;
        }
        SYS_Sleep(1);  // after every failure, the last one too
    }
    return XFER_FETCH_FAILED;
}

int XFER_FetchImage(const UPDATE_PARA_S& request, const std::string& remote, const std::string& local) {
    const XFER_FETCH_S fetch{request.usTransType, request.szRemote, request.szUser, request.szPassword, remote, local};
    // The line is cut to its buffer, as the direct update always took it.
    char command[XFER_CMD_LEN] = {};
    char logged[XFER_CMD_LEN] = {};
    (void)XFER_FormatFetch(fetch, "", SYS_ShellQuote(request.szPassword), command);
    (void)XFER_FormatFetch(fetch, "", SYS_ShellQuote(SYS_PASSWORD_MASK), logged);
    LOG_ONLY("loadinging....\n");
    LOG_ONLY("loading cmd: %s\n", logged);
    CON_ONLY("\n");
    switch (XFER_RunFetch(fetch, command, "image", false)) {
    case XFER_FETCHED:
        LOG_ONLY("loading done!\n");
        return 0;
    case XFER_FETCH_FAILED:
        LOG_BOTH("load image file failed! please try again!\n");
        return -1;
    case XFER_NAME_TAKEN:
    case XFER_FETCH_REFUSED:
        break;
    }
    return -1;
}
