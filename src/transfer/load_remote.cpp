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
#include "transfer/http_download.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr int kTftpBlockSize = 8192;

bool DownloadsIntoTmp(uint16_t transType) {
    return transType == TRANS_TYPE_TFTP || transType == TRANS_TYPE_FTP || transType == TRANS_TYPE_TFTP2;
}

// The applet command for tftp and ftp. An outside word that holds a character the shell
// acts on is quoted, so a user name, password or remote name can never change what the
// shell runs. passwordWord is the password as the line shows it: quoted for the line that
// runs, the bare mask for the logged copy. The length the whole command needs (it fits
// LOAD_CMD_LEN when shorter). What the applet prints on its standard error (a server's
// error text among it) is not sent to the log by the shell: the fetch logs it escaped.
size_t FormatAppletCommand(uint16_t transType, const char* server, const char* user, const std::string& passwordWord,
                           const char* remote, char* command) {
    const std::string tmp = SYS_ShellPath("/tmp");
    const std::string package = SYS_ShellPath("/tmp/Program.bin");
    int length = 0;
    if (transType == TRANS_TYPE_FTP) {
        length = std::snprintf(command, LOAD_CMD_LEN, "mkdir -p %s;ftpget -u %s -p %s %s %s %s", tmp.c_str(),
                               SYS_ShellQuote(user).c_str(), passwordWord.c_str(),
                               SYS_ShellQuote(server).c_str(), package.c_str(), SYS_ShellQuote(remote).c_str());
    } else {
        length = std::snprintf(command, LOAD_CMD_LEN, "mkdir -p %s;tftp -g -r %s -l %s %s -b %d", tmp.c_str(),
                               SYS_ShellQuote(remote).c_str(), package.c_str(), SYS_ShellQuote(server).c_str(),
                               kTftpBlockSize);
    }
    return length < 0 ? LOAD_CMD_LEN : static_cast<size_t>(length);
}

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

// The package as the applet left it: read, checked and written to flash only when no one
// else can change it (root's, mode 0600, one name). Refused otherwise, and removed.
int TakeFetchedPackage(const std::string& package) {
    std::string why;
    if (!SYS_AdoptProgramFile(package, 0600, &why)) {
        LOG_BOTH("fetched package %s refused: %s\n", package.c_str(), SYS_LogText(why).c_str());
        (void)SYS_ClearScratchName(package, nullptr);
        return -1;
    }
    LOG_BOTH("done!\n");
    return 0;
}

}  // namespace

int UPDATE_BuildLoadCmd(uint16_t transType, const char* server, const char* user, const char* password,
                        const char* remote, const char* url, char* command) {
    if (DownloadsIntoTmp(transType)) {
        // A cut line could still run: with a shortened remote name and without the log
        // redirection. Such a command is refused, never cut.
        const size_t length = FormatAppletCommand(transType, server, user, SYS_ShellQuote(password), remote, command);
        if (length >= LOAD_CMD_LEN) {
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
    char command[LOAD_CMD_LEN] = {};
    int result = UPDATE_BuildLoadCmd(transType, server, user, password, remote, url, command);
    if (result != 0) {
        LOG_BOTH("Get remote bin file failed.\n");
        return result;
    }
    if (!DownloadsIntoTmp(transType)) {
        return 0;
    }
    LOG_BOTH("loading Program.bin....\n");
    // The logged copy never carries the password.
    char logged[LOAD_CMD_LEN] = {};
    FormatAppletCommand(transType, server, user, SYS_PASSWORD_MASK, remote, logged);
    LOG_ONLY("loading cmd: %s\n", SYS_LogText(logged).c_str());

    // A request always fetches what it names: what lies at the package's name is an earlier
    // run's, or another user's (the applet would write into it, or through a link there).
    // The applet makes the file anew, and it is used only when it is root's alone. A failed
    // fetch leaves nothing.
    const std::string package = SYS_Path("/tmp/Program.bin");
    std::string why;
    for (int attempt = 1; attempt <= LOAD_ATTEMPTS; ++attempt) {
        if (!SYS_ClearScratchName(package, &why)) {
            LOG_BOTH("cannot make %s: %s\n", package.c_str(), SYS_LogText(why).c_str());
            break;
        }
        std::string errors;
        const int fetched = SYS_SystemErrors(command, &errors);
        LogAppletErrors(transType == TRANS_TYPE_FTP ? "ftpget" : "tftp", errors);
        if (fetched == 0) {
            return TakeFetchedPackage(package);
        }
        SYS_Sleep(1);
    }
    (void)SYS_ClearScratchName(package, nullptr);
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
    const std::string file = DownloadsIntoTmp(transType) ? SYS_Path("/tmp/Program.bin") : std::string(remote);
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
