#include "custom/custom.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

std::string OemFile(const char* name) { return SYS_Path(kOemDir) + "/" + name; }
std::string TmpFile(const char* name) { return SYS_Path("/tmp/") + name; }

// What unpacking takes in /tmp: each file in whole 4 KiB pages plus one for its entry, the
// resource archive once more (it is packed again beside the rest), and 1 MiB left for the
// update's other scratch files.
constexpr uint64_t kTmpPage = 4096;
constexpr uint64_t kTmpReserve = 1024 * 1024;

uint64_t Pages(uint64_t bytes) { return (bytes + kTmpPage - 1) / kTmpPage * kTmpPage + kTmpPage; }

uint64_t UnpackedBytes(const std::vector<CUSTOM_ZIP_ENTRY_S>& entries) {
    uint64_t total = kTmpReserve;
    for (const CUSTOM_ZIP_ENTRY_S& entry : entries) {
        total += Pages(entry.size);
        if (entry.name == std::string("oem/") + kResName) {
            total += Pages(entry.size);
        }
    }
    return total;
}

// Why the archive must not be unpacked, or "". It comes from a downloaded package: nothing
// in it may land outside /tmp/oem, become a link that a later entry is written through,
// make the unpacker ask a question, or fill /tmp.
std::string ArchiveProblem(const char* customZip, std::vector<CUSTOM_ZIP_ENTRY_S>& entries) {
    std::string reason;
    const CUSTOM_ZIP_CHECK_E verdict = CUSTOM_CheckCustomFile(customZip, &reason, &entries);
    if (verdict == CUSTOM_ZIP_REFUSED) {
        return reason;
    }
    if (verdict == CUSTOM_ZIP_NOT_ZIP) {
        return "";  // the unpacker refuses it itself, with its own status
    }
    struct statfs tmp {};
    const std::string tmpDir = SYS_Path("/tmp");
    if (SYS_Statfs(tmpDir.c_str(), &tmp) != 0) {
        return "cannot tell the free space of " + tmpDir + ": " + std::strerror(errno);
    }
    const uint64_t needed = UnpackedBytes(entries);
    const uint64_t free = static_cast<uint64_t>(tmp.f_bavail) * static_cast<uint64_t>(tmp.f_bsize);
    if (needed > free) {
        return "it needs " + std::to_string(needed) + " bytes in " + tmpDir + ", " + std::to_string(free) +
               " are free";
    }
    return "";
}

int CheckArchive(const char* customZip, std::vector<CUSTOM_ZIP_ENTRY_S>& entries) {
    const std::string problem = ArchiveProblem(customZip, entries);
    if (problem.empty()) {
        return 0;
    }
    LOG_BOTH("custom package %s refused: %s.\n", SYS_LogText(customZip).c_str(), SYS_LogText(problem).c_str());
    return -1;
}

// What unzip left in the folder against what the archive states: every file there with its
// stated size. The sizes were a first check of the room; the unpacked files are the last
// (unzip may have run out of room, or the data may inflate to more than stated). "" when all
// is there.
std::string UnpackedProblem(const std::string& folder, const std::vector<CUSTOM_ZIP_ENTRY_S>& entries) {
    for (const CUSTOM_ZIP_ENTRY_S& entry : entries) {
        if (!entry.name.empty() && entry.name.back() == '/') {
            continue;
        }
        struct stat unpacked {};
        const std::string path = folder + "/" + entry.name;
        if (SYS_Lstat(path, &unpacked) != 0) {
            return entry.name + " is missing (" + std::strerror(errno) + ")";
        }
        if (!S_ISREG(unpacked.st_mode) || static_cast<uint64_t>(unpacked.st_size) != entry.size) {
            return entry.name + " holds " + std::to_string(static_cast<uint64_t>(unpacked.st_size)) +
                   " bytes, the archive states " + std::to_string(entry.size);
        }
    }
    return "";
}

// Unpacks into a folder of its own that nothing else can have prepared, then puts its oem
// folder in the place of whatever an earlier pass left at /tmp/oem. unzip reads nothing
// from standard input and never asks: the folder holds no file it could replace.
int Unpack(const char* customZip, const std::vector<CUSTOM_ZIP_ENTRY_S>& entries) {
    std::string fresh = SYS_Path("/tmp/oem.XXXXXX");
    if (!SYS_MakeTempFolder(&fresh)) {
        LOG_BOTH("cannot make a folder to unpack %s into: %s\n", SYS_LogText(customZip).c_str(),
                 std::strerror(errno));
        return -1;
    }
    int result = FUNC_System("unzip -o " + SYS_ShellQuote(customZip) + " -d " + SYS_ShellQuote(fresh) +
                             " </dev/null");
    if (result == 0) {
        if (const std::string problem = UnpackedProblem(fresh, entries); !problem.empty()) {
            LOG_BOTH("custom package %s did not unpack whole: %s\n", SYS_LogText(customZip).c_str(),
                     SYS_LogText(problem).c_str());
            result = -1;
        }
    }
    const std::string unpacked = fresh + "/oem";
    if (result == 0 && SYS_Exists(unpacked)) {
        // The archive says what mode its folder has: root's alone before it is reachable.
        (void)SYS_SetMode(unpacked, S_IRWXU);
        (void)SYS_RemoveTree(SYS_Path(kOemDir));
        if (SYS_Rename(unpacked, SYS_Path(kOemDir)) != 0) {
            LOG_BOTH("cannot move %s to %s: %s\n", unpacked.c_str(), SYS_Path(kOemDir).c_str(), std::strerror(errno));
            result = -1;
        }
    }
    (void)SYS_RemoveTree(fresh);
    return result;
}

// Once handed over, nothing of the archive stays in /tmp.
void RemoveUnpacked() {
    (void)SYS_RemoveTree(SYS_Path(kOemDir));
    (void)SYS_Unlink(TmpFile(kLogoName));
    (void)SYS_Unlink(TmpFile(kResArchive));
}

// mv and tar write into whatever stands at the name they are given: it is cleared first
// (a FIFO or a folder there refuses the step), and what they made is handed to the flash
// only when it is root's alone.
bool FreeScratchName(const std::string& path) {
    std::string why;
    if (!SYS_ClearScratchName(path, &why)) {
        LOG_BOTH("cannot make %s: %s\n", SYS_LogText(path).c_str(), SYS_LogText(why).c_str());
        return false;
    }
    return true;
}

bool TakeMadeFile(const std::string& path) {
    std::string why;
    if (!SYS_AdoptProgramFile(path, 0600, &why)) {
        LOG_BOTH("%s refused: %s\n", SYS_LogText(path).c_str(), SYS_LogText(why).c_str());
        return false;
    }
    return true;
}

int FlashToolWrite(const std::string& file) {
    const std::string command = "flash_tool w " + SYS_ShellQuote(file);
    LOG_ONLY("%s\n", command.c_str());
    return FUNC_System(command);
}

}  // namespace

int UPDATE_LoadCfgInfo(const char* file) {
    const std::string command = std::string("loadtools ") + SYS_ShellQuote(file) + " CfgInfo";
    if (!SYS_Exists(file)) {
        return 0;
    }
    LOG_ONLY("%s\n", command.c_str());
    return FUNC_System(command);
}

int UPDATE_LoadLogoFile(const char* name) {
    const std::string logo = OemFile(name);
    if (!SYS_Exists(logo)) {
        return 0;
    }
    if (!FreeScratchName(TmpFile(name))) {
        return -1;
    }
    (void)FUNC_System("mv " + SYS_ShellQuote(logo) + " " + SYS_ShellQuote(SYS_Path("/tmp/")));
    return TakeMadeFile(TmpFile(name)) ? FlashToolWrite(TmpFile(name)) : -1;
}

int UPDATE_LoadResFile(const char* name) {
    if (!SYS_Exists(OemFile(name))) {
        return 0;
    }
    if (!FreeScratchName(TmpFile(kResArchive))) {
        return -1;
    }
    (void)FUNC_System("cd " + SYS_ShellQuote(SYS_Path(kOemDir)) + ";tar zcvf " + SYS_ShellQuote(TmpFile(kResArchive)) +
                      " " + SYS_ShellQuote(name) + ";cd -");
    return TakeMadeFile(TmpFile(kResArchive)) ? FlashToolWrite(TmpFile(kResArchive)) : -1;
}

int UPDATE_LoadCustom(const char* customZip, bool* refused) {
    std::vector<CUSTOM_ZIP_ENTRY_S> entries;
    int result = CheckArchive(customZip, entries);
    if (refused != nullptr) {
        *refused = result != 0;
    }
    if (result == 0) {
        result = Unpack(customZip, entries);
    }
    if (result != 0) {
        LOG_ONLY("tar file %s failed.\n", SYS_LogText(customZip).c_str());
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
    RemoveUnpacked();
    return 0;
}
