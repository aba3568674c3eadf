#include "update/direct_update.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "common/application.h"
#include "common/image_type.h"
#include "common/profile.h"
#include "common/progress.h"
#include "flash/partition_room.h"
#include "flash/run_cmd.h"
#include "flash/write_flash.h"
#include "package/package_copy.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"
#include "transfer/applet_fetch.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// A raw image of one kind, written to the kind's slot (common/profile.h).
struct DirectImage {
    IMAGE_TYPE_E kind;
    const char* fileName;
    PROFILE_SLOT_E Slot() const { return COM_KindSlot(kind); }
};

// In the order the request's kinds are tested: the first kind set decides.
constexpr DirectImage kDirectImages[] = {
    {IMAGE_TYPE_UIMAGE, "uImage"},
    {IMAGE_TYPE_PROGRAM, "program.img"},
    {IMAGE_TYPE_ACTIVEX, "activex.img"},
    {IMAGE_TYPE_UBOOT, "u-boot.bin"},
    {IMAGE_TYPE_SLAVEUBOOT, "u-boot_slave.bin"},
    {IMAGE_TYPE_SLAVEKERNEL, "uImage_slave"},
    {IMAGE_TYPE_SLAVEPROGRAM, "program_slave.img"},
};

const DirectImage* SelectImage(uint32_t updateType) {
    for (const DirectImage& image : kDirectImages) {
        if (updateType & IMAGE_MASK(image.kind)) {
            return &image;
        }
    }
    return nullptr;
}

// Everything the writer needs, checked before it erases anything: a readable regular
// file that holds an image. The image's size in bytes, or -1 after saying why not.
int CheckImageFile(const std::string& file) {
    bool notRegular = false;
    UniqueFd fd = SYS_OpenRegularFile(file.c_str(), &notRegular);  // never a wait on a FIFO
    if (notRegular) {
        LOG_BOTH("image file %s is not a regular file\n", SYS_LogText(file).c_str());
        return -1;
    }
    struct stat info {};
    if (!fd || SYS_Fstat(fd.get(), &info) != 0) {
        LOG_BOTH("image file %s can not be read: %s\n", SYS_LogText(file).c_str(), std::strerror(errno));
        return -1;
    }
    const int size = FUNC_GetFileSize(file.c_str());
    if (size < 0) {
        LOG_BOTH("image file %s can not be read: size unknown\n", SYS_LogText(file).c_str());
        return -1;
    }
    if (size == 0) {
        LOG_BOTH("image file %s is empty\n", SYS_LogText(file).c_str());
        return -1;
    }
    return size;
}

// What the direct update holds from the fetch to the write. A check-only request looks at
// the image and changes nothing: the application keeps running, no progress is published,
// nothing is erased or written.
struct DirectLoad {
    DirectLoad(const UPDATE_PARA_S& para, const DirectImage& what, const char* node)
        : request(para),
          image(what),
          device(node),
          tmpFile(SYS_Path(std::string("/tmp/") + what.fileName)),
          fetches(COM_FetchesIntoTmp(para.usTransType)),
          checkOnly(para.usCheckFlag == 1),
          remote(para.usPathFlag ? std::string(para.szPath) + "/" + what.fileName : std::string(what.fileName)),
          local(fetches || !para.usPathFlag ? tmpFile : remote) {}

    const UPDATE_PARA_S& request;
    const DirectImage& image;
    const char* device;
    const std::string tmpFile;
    const bool fetches;
    const bool checkOnly;
    const std::string remote;
    const std::string local;
    int size = 0;         // the image's bytes, once checked
    std::string written;  // the file the writer takes
};

int FetchImage(DirectLoad& load) {
    if (!load.checkOnly) {
        UPDATE_SetRate(5);
        if (!COM_IsAppStopped()) {
            UPDATE_StopApp();
        }
        UPDATE_SetRate(10);
    }
    if (load.fetches && XFER_FetchImage(load.request, load.remote, load.local) != 0) {
        return -1;
    }
    if (!load.checkOnly) {
        UPDATE_SetRate(40);
    }
    return 0;
}

// Everything the write needs, before anything is erased: the image, its room in the
// partition, the tool lines and their programs. The writer takes the file by its /tmp
// name when its own path would not reach the tools whole.
int CheckWrite(DirectLoad& load) {
    load.size = CheckImageFile(load.local);
    if (load.size < 0) {
        return -1;
    }
    // The flash tools are started without a shell and split their line at blanks: a file
    // they could not take whole would be refused only after the erase. Such a file is
    // copied to its /tmp name first.
    load.written = FLASH_IsCmdWord(load.local.c_str()) ? load.local : load.tmpFile;
    const uint32_t flashType = COM_CurrentProfile()->uiFlashType;
    const uint32_t length = static_cast<uint32_t>(load.size);
    if (FLASH_CheckPartitionRoom(load.image.Slot(), flashType, length) != 0 ||
        FLASH_CheckWriteImage(load.device, load.written.c_str(), flashType, 0, length, 0) != 0) {
        return -1;
    }
    if (load.checkOnly) {
        LOG_BOTH("image file %s (%d bytes) fits %s: checked, nothing erased or written\n",
                 SYS_LogText(load.local).c_str(), load.size, SYS_Path(load.device).c_str());
    }
    return 0;
}

int MoveWithinReach(DirectLoad& load) {
    if (load.written == load.local) {
        return 0;
    }
    // The copy is a file made anew and root's alone: never another user's file at its name.
    std::string why;
    bool notRegular = false;
    UniqueFd source = SYS_OpenRegularFile(load.local.c_str(), &notRegular);
    UniqueFd copy = source ? SYS_CreateScratch(load.written.c_str(), O_WRONLY, 0600, &why) : UniqueFd();
    PKG_COUNTED_S counted;
    if (!source || !copy || PKG_CopyCounting(source.get(), copy.get(), false, &counted, &why) != 0) {
        LOG_BOTH("copy %s to %s failed: %s\n", SYS_LogText(load.local).c_str(), load.written.c_str(),
                 SYS_LogText(source ? why : std::string(std::strerror(errno))).c_str());
        return -1;
    }
    LOG_BOTH("image file %s copied to %s\n", SYS_LogText(load.local).c_str(), load.written.c_str());
    if (const int copied = CheckImageFile(load.written); copied != load.size) {
        if (copied >= 0) {
            LOG_BOTH("image file %s changed while it was copied\n", SYS_LogText(load.local).c_str());
        }
        return -1;
    }
    return 0;
}

int WriteImage(DirectLoad& load) {
    const int result = UPDATE_WriteImage(load.device, load.written.c_str(), COM_CurrentProfile()->uiFlashType, 0,
                                         static_cast<uint32_t>(load.size), 0);
    if (result != 0) {
        LOG_BOTH("update uImage failed.\n");
    }
    return result;
}

using DirectStep = int (*)(DirectLoad&);
// A check-only request stops after the checks.
constexpr DirectStep kCheckSteps[] = {FetchImage, CheckWrite};
constexpr DirectStep kUpdateSteps[] = {FetchImage, CheckWrite, MoveWithinReach, WriteImage};

}  // namespace

int FUNC_GetFileSize(const char* file) {
    struct stat info {};
    if (file == nullptr || SYS_Stat(file, &info) != 0 || info.st_size > INT_MAX) {
        return -1;
    }
    return static_cast<int>(info.st_size);
}

int UPDATE_LoadImage(UPDATE_PARA_S* request) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    const DirectImage* image = SelectImage(request->usUpdateType);
    const char* device = image != nullptr && profile != nullptr ? profile->astSlot[image->Slot()].pszDevice : nullptr;
    if (device == nullptr) {
        LOG_BOTH("not support this type, please check you param!\n");
        return -1;
    }
    DirectLoad load(*request, *image, device);
    (void)SYS_RemoveLink(load.tmpFile);  // a link at the name is never read through
    const std::span<const DirectStep> steps = load.checkOnly ? std::span<const DirectStep>(kCheckSteps) : kUpdateSteps;
    for (DirectStep step : steps) {
        if (const int result = step(load); result != 0) {
            return result;
        }
    }
    return 0;
}
