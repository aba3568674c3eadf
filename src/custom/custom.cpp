#include "custom/custom.h"

#include <unistd.h>

#include <string>

#include "custom/manuinfo.h"
#include "custom/zip_check.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr char kOemDir[] = "/tmp/oem";
constexpr char kLogoName[] = "bootlogo_non.gz";
constexpr char kResName[] = "res.zip";
constexpr char kResArchive[] = "res_compress.tar.gz";

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string OemFile(const char* name) { return SYS_Path(kOemDir) + "/" + name; }
std::string TmpFile(const char* name) { return SYS_Path("/tmp/") + name; }

// The archive comes from a downloaded package: nothing in it may land outside /tmp or
// become a link that a later entry is written through.
int CheckArchive(const char* customZip) {
    std::string reason;
    if (FUNC_CheckZipFile(customZip, &reason) != ZIP_CHECK_REFUSED) {
        return 0;
    }
    LOG_BOTH("custom package %s refused: %s.\n", customZip, reason.c_str());
    return -1;
}

int FlashToolWrite(const std::string& file) {
    const std::string command = "flash_tool w " + SYS_ShellQuote(file);
    LOG_ONLY("%s\n", command.c_str());
    return FUNC_System(command);
}

}  // namespace

int UPDATE_LoadCfgInfo(const char* file) {
    const std::string command = std::string("loadtools ") + SYS_ShellQuote(file) + " CfgInfo";
    if (!Exists(file)) {
        return 0;
    }
    LOG_ONLY("%s\n", command.c_str());
    return FUNC_System(command);
}

int UPDATE_LoadLogoFile(const char* name) {
    const std::string logo = OemFile(name);
    if (!Exists(logo)) {
        return 0;
    }
    (void)FUNC_System("mv " + SYS_ShellQuote(logo) + " " + SYS_ShellQuote(SYS_Path("/tmp/")));
    return FlashToolWrite(TmpFile(name));
}

int UPDATE_LoadResFile(const char* name) {
    if (!Exists(OemFile(name))) {
        return 0;
    }
    (void)SYS_RemoveLink(TmpFile(kResArchive));  // tar writes through a link at its archive's name
    (void)FUNC_System("cd " + SYS_ShellQuote(SYS_Path(kOemDir)) + ";tar zcvf " + SYS_ShellQuote(TmpFile(kResArchive)) +
                      " " + SYS_ShellQuote(name) + ";cd -");
    return FlashToolWrite(TmpFile(kResArchive));
}

int UPDATE_LoadCustom(const char* customZip) {
    int result = CheckArchive(customZip);
    if (result == 0) {
        result = FUNC_System("mkdir -p " + SYS_ShellQuote(SYS_Path(kOemDir)) + ";unzip " + SYS_ShellQuote(customZip) +
                             " -d " + SYS_ShellQuote(SYS_Path("/tmp")));
    }
    if (result != 0) {
        LOG_ONLY("tar file %s failed.\n", customZip);
        return result;
    }
    if (UPDATE_LoadManuInfo(OemFile("manuinfo.txt").c_str()) != 0) {
        LOG_ONLY("UPDATE_LoadManuInfo failed.\n");
    }
    if (UPDATE_LoadCfgInfo(OemFile("cfginfo.txt").c_str()) != 0) {
        LOG_ONLY("UPDATE_LoadCfgInfo failed.\n");
    }
    if (UPDATE_LoadLogoFile(kLogoName) != 0) {
        LOG_ONLY("UPDATE_LoadLogoFile %s failed.\n", kLogoName);
    }
    if (UPDATE_LoadResFile(kResName) != 0) {
        LOG_ONLY("UPDATE_LoadLogoFile %s failed.\n", kResName);
    }
    return 0;
}
