#include "package/location.h"

#include <fcntl.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "package/package_copy.h"
#include "package/package_reader.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"

static constexpr char LOG_MODULE[] = "update";

namespace {
constexpr unsigned long kTmpfsMagic = 0x01021994UL;
constexpr unsigned long kRamfsMagic = 0x858458F6UL;
constexpr char kPackageName[] = "Program.bin";

// A longer value is cut to PKG_NAME_LEN - 1 characters, always terminated, and the cut is not
// reported.
void CopyName(char* name, const std::string& value) { std::snprintf(name, PKG_NAME_LEN, "%s", value.c_str()); }

}  // namespace

void UPDATE_GetPackageName(const UPDATE_PARA_S* request, char* remote, char* local) {
    const uint16_t kind = request->usTransType;
    const bool intoTmp = COM_FetchesIntoTmp(kind);
    if (request->usPathFlag == 1) {
        CopyName(remote, std::string(request->szPath) + "/" + kPackageName);
        // Local, web and cloud packages are used where they lie.
        CopyName(local, intoTmp ? SYS_Path("/tmp/Program.bin") : std::string(remote));
        return;
    }
    CopyName(remote, kind == TRANS_TYPE_CLOUD ? SYS_Path("/tmp/Program.bin") : std::string(kPackageName));
    CopyName(local, SYS_Path("/tmp/Program.bin"));
}

int FUNC_IsRamFs(const char* pszPath) {
    struct statfs info {};
    // A failed query answers 0, which UPDATE_NeedRelocate turns into a copy.
    if (SYS_Statfs(pszPath, &info) != 0) {
        LOG_BOTH("update check fs of file %s error %s.\n", SYS_LogText(pszPath).c_str(), std::strerror(errno));
        return 0;
    }
    // f_type is signed on some targets: compare its 32 bits.
    const unsigned long type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    if (type == kTmpfsMagic || type == kRamfsMagic) {
        return 1;
    }
    LOG_BOTH("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).\n", SYS_LogText(pszPath).c_str(), type, kTmpfsMagic, kRamfsMagic);
    return 0;
}

int UPDATE_NeedRelocate(const char* pszBinFile) {
    // This compares text only; another spelling of the same path goes on to the file system check.
    if (SYS_Path("/tmp/Program.bin") == pszBinFile) {
        return 0;
    }
    return FUNC_IsRamFs(pszBinFile) == 1 ? 0 : 1;
}

int UPDATE_GetBinDir(const char* pszBinFile, char* pszDir, size_t size) {
    if (size < 2) {
        return -1;
    }
    // The folder that holds the package file, whatever the folders' own names hold: the
    // relaunched program is handed this folder and reads its "Program.bin".
    const char* slash = std::strrchr(pszBinFile, '/');
    const char* fileName = slash == nullptr ? pszBinFile : slash + 1;
    if (std::strstr(fileName, kPackageName) == nullptr) {
        LOG_BOTH("update invalid bin file %s (no %s).\n", SYS_LogText(pszBinFile).c_str(), kPackageName);
        return -1;
    }
    const size_t length = static_cast<size_t>(fileName - pszBinFile);
    if (length >= size) {
        LOG_BOTH("update invalid bin file %s (unexpected size %u, max %u).\n", SYS_LogText(pszBinFile).c_str(),
                 static_cast<unsigned>(length), static_cast<unsigned>(size - 1));
        return -1;
    }
    if (length == 0) {
        std::snprintf(pszDir, size, ".");
    } else {
        std::snprintf(pszDir, size, "%.*s", static_cast<int>(length), pszBinFile);
    }
    return 0;
}

int PKG_RelocatePackage(char* path, size_t size, bool digest) {
    const std::string relocated = SYS_Path("/tmp/Program.bin");
    LOG_BOTH("update relocate %s -> %s\n", SYS_LogText(path).c_str(), relocated.c_str());
    auto failed = [&](const std::string& why, int result) {
        LOG_ONLY("relocate %s -> %s failed: %s.\n", SYS_LogText(path).c_str(), relocated.c_str(),
                 SYS_LogText(why).c_str());
        return result;
    };
    // The source is open before its copy's name is cleared: they may be one name.
    UniqueFd source = PKG_OpenPackage(path);
    if (!source) {
        return failed(std::strerror(errno), PKG_RELOCATE_UNREADABLE);
    }
    std::string why;
    UniqueFd copy = SYS_CreateScratch(relocated.c_str(), O_WRONLY, 0600, &why);
    if (!copy) {
        return failed(why, PKG_COPY_WRITE_FAILED);
    }
    PKG_COUNTED_S counted;
    const int copied = PKG_CopyCounting(source.get(), copy.get(), digest, &counted, &why);
    if (copied != 0) {
        copy.reset();
        (void)SYS_ClearScratchName(relocated, nullptr);
        return failed(why, copied == PKG_COPY_READ_FAILED ? PKG_RELOCATE_UNREADABLE : PKG_COPY_WRITE_FAILED);
    }
    PKG_NoteCounted(copy.get(), relocated.c_str(), counted);
    std::snprintf(path, size, "%s", relocated.c_str());
    return 0;
}
