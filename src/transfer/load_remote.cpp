#include "transfer/load_remote.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/update_para.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"
#include "transfer/applet_fetch.h"
#include "transfer/http_download.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// The package's fetch: the applet makes /tmp (its folder) itself.
XFER_FETCH_S PackageFetch(uint16_t transType, const char* server, const char* user, const char* password,
                          const char* remote) {
    return XFER_FETCH_S{transType, server, user, password, remote, SYS_Path("/tmp/Program.bin")};
}

size_t FormatPackageFetch(const XFER_FETCH_S& fetch, const std::string& passwordWord, char* command) {
    return XFER_FormatFetch(fetch, "mkdir -p " + SYS_ShellPath("/tmp") + ";", passwordWord, command);
}

}  // namespace

int UPDATE_BuildLoadCmd(uint16_t transType, const char* server, const char* user, const char* password,
                        const char* remote, const char* url, char* command) {
    if (COM_FetchesIntoTmp(transType)) {
        // A cut line could still run: with a shortened remote name and without the log
        // redirection. Such a command is refused, never cut.
        const size_t length =
            FormatPackageFetch(PackageFetch(transType, server, user, password, remote), SYS_ShellQuote(password), command);
        if (length >= XFER_CMD_LEN) {
            command[0] = '\0';
            LOG_BOTH("Invalid argument: cmd len %d\n", static_cast<int>(length));
            return -1;
        }
        return 0;
    }
    if (transType == TRANS_TYPE_CLOUD) {
        int result = UPDATE_HttpDownload(url);
        if (result != 0) {
            LOG_BOTH("download version failed.\n");
        }
        return result;
    }
    return 0;
}

int UPDATE_LoadRemoteFile(uint16_t transType, const char* server, const char* user, const char* password,
                          const char* remote, const char* url) {
    char command[XFER_CMD_LEN] = {};
    int result = UPDATE_BuildLoadCmd(transType, server, user, password, remote, url, command);
    if (result != 0) {
        LOG_BOTH("Get remote bin file failed.\n");
        return result;
    }
    if (!COM_FetchesIntoTmp(transType)) {
        return 0;
    }
    LOG_BOTH("loading Program.bin....\n");
    // The logged copy never carries the password.
    const XFER_FETCH_S fetch = PackageFetch(transType, server, user, password, remote);
    char logged[XFER_CMD_LEN] = {};
    (void)FormatPackageFetch(fetch, SYS_PASSWORD_MASK, logged);
    LOG_ONLY("loading cmd: %s\n", SYS_LogText(logged).c_str());

    // A request always fetches what it names: what lies at the package's name is an earlier
    // run's, or another user's (the applet would write into it, or through a link there).
    // The applet makes the file anew, and it is used only when it is root's alone. A failed
    // fetch leaves nothing.
    switch (XFER_RunFetch(fetch, command, "package", true)) {
    case XFER_FETCHED:
        LOG_BOTH("done!\n");
        return 0;
    case XFER_FETCH_REFUSED:
        return -1;
    case XFER_FETCH_FAILED:
    case XFER_NAME_TAKEN:
        break;
    }
    (void)SYS_ClearScratchName(fetch.strLocal, nullptr);
    LOG_BOTH("load bin file failed! please try again!\n");
    return -1;
}

int UPDATE_LoadVersionHead(uint16_t transType, const char* server, const char* user, const char* password,
                           const char* remote, const char* url, char* head, char* compat) {
    int result = UPDATE_LoadRemoteFile(transType, server, user, password, remote, url);
    if (result != 0) {
        LOG_BOTH("Get remote bin file failed.\n");
        return result;
    }
    const std::string file = COM_FetchesIntoTmp(transType) ? SYS_Path("/tmp/Program.bin") : std::string(remote);
    LOG_ONLY("open file:%s\n", SYS_LogText(file).c_str());
    UniqueFd fd = PKG_OpenPackage(file.c_str());
    if (!fd) {
        LOG_BOTH("Get version failed (error %s)\n", std::strerror(errno));
        return -1;
    }
    // Short reads are taken as they come: only a read error counts.
    if (SYS_ReadFull(fd.get(), head, PKG_HEAD_LEN).error != 0 ||
        SYS_ReadFull(fd.get(), compat, PKG_COMPAT_LEN).error != 0) {
        LOG_BOTH("Read version file failed!\n");
        return -1;
    }
    LOG_ONLY("read head:%s, compatlist: %s\n", SYS_LogText(head).c_str(), SYS_LogText(compat).c_str());
    return 0;
}
