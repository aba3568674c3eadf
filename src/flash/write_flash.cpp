#include "flash/write_flash.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <mtd/mtd-user.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/profile.h"
#include "device/identity.h"
#include "flash/run_cmd.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr int kAttempts = 10;

using RootKind = FLASH_ROOT_KIND_S;

// The device as the profile names it, for the role comparisons.
std::string DeviceName(const char* device) {
    std::string text = device != nullptr ? device : "";
    const std::string& root = SYS_Root();
    if (!root.empty() && text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
        text[root.size()] == '/') {
        text.erase(0, root.size());
    }
    return text;
}

// One call of the writer: the device's roles and where the tools and the image are.
struct WriteJob {
    bool package = false;  // false: single-image mode
    std::string target;    // the device's path
    std::string tool;      // the busybox copy that holds flashcp and flash_eraseall
    const char* file = nullptr;
    unsigned long from = 0;   // source offset
    unsigned long count = 0;  // length
    unsigned long at = 0;     // flash offset (NOR)
    RootKind root;
    bool configDevice = false;
    bool bootDevice = false;
    bool tvconfigDevice = false;
    bool programArea = false;
    bool ubiBoot = false;
};

// root: the root file system as the three tests found it (package mode), or nullptr to ask
// them now.
WriteJob DescribeJob(bool package, const char* device, const char* file, uint32_t srcOffset, uint32_t length,
                     uint32_t flashOffset, const RootKind* root = nullptr) {
    const DEVICE_PROFILE_S* profile = COM_CurrentProfile();
    const std::string name = DeviceName(device);
    auto is = [&](PROFILE_SLOT_E slot) {
        const char* slotDevice = profile != nullptr ? profile->astSlot[slot].pszDevice : nullptr;
        return slotDevice != nullptr && name == slotDevice;
    };
    WriteJob job;
    job.package = package;
    job.target = SYS_Path(name);
    job.tool = SYS_Path(package ? "/tmp/busybox" : "/bin/busybox");
    job.file = file;
    job.from = srcOffset;
    job.count = length;
    job.at = flashOffset;
    if (package) {
        job.root = root != nullptr ? *root : FLASH_ReadRootKind();
    }
    job.configDevice = is(PROFILE_SLOT_CONFIG);
    job.bootDevice = is(PROFILE_SLOT_UBOOT);
    job.tvconfigDevice = is(PROFILE_SLOT_TVCONFIG);
    job.programArea = (package ? job.root.yaffs2 : true) && (is(PROFILE_SLOT_PROGRAM) || is(PROFILE_SLOT_ACTIVEX));
    job.ubiBoot = package && job.root.None() && (job.bootDevice || job.tvconfigDevice);
    return job;
}

// What a tool asks of the flash node it writes: to be opened for writing, and for the erase
// applet on a NAND chip the bad-block query (without it the applet refuses to erase).
enum class NodeUse { None, Write, EraseWithQuery };

// A command line for one flash tool, built word by word; the tool's name goes into
// every failure about it.
struct ToolCommand {
    const char* tool;
    std::vector<std::string> words;
    std::string line;  // the words joined by single blanks, as the runner splits it again
    std::string node = {};  // the flash node the tool opens, when it names one
    NodeUse use = NodeUse::None;
};

ToolCommand Command(const char* tool, std::vector<std::string> words, std::string node = {},
                    NodeUse use = NodeUse::None) {
    ToolCommand command{tool, std::move(words), {}, std::move(node), use};
    for (const std::string& word : command.words) {
        command.line += (command.line.empty() ? "" : " ") + word;
    }
    return command;
}

std::string Number(unsigned long value) { return std::to_string(value); }

ToolCommand EraseCommand(const WriteJob& job) {
    return Command("flash_eraseall", {job.tool, "flash_eraseall", job.target}, job.target, NodeUse::EraseWithQuery);
}

ToolCommand FlashcpCommand(const WriteJob& job) {
    // Package mode writes the whole chip at the image's flash offset.
    const std::string target = job.package ? SYS_Path("/dev/mtd0") : job.target;
    return Command("flashcp", {job.tool, "flashcp", "-g", Number(job.from), "-l", Number(job.count), "-o",
                               Number(job.at), job.file, target},
                   target, NodeUse::Write);
}

ToolCommand NandwriteMbootCommand(const WriteJob& job) {
    return Command("nandwrite_mboot", {SYS_Path("/usr/sbin/nandwrite_mboot"), "-g", Number(job.from), "-l",
                                       Number(job.count), "-m", job.file});
}

ToolCommand UbiupdatevolCommand(const WriteJob& job) {
    return Command("ubiupdatevol", {SYS_Path("/usr/sbin/ubiupdatevol"), SYS_Path("/dev/ubi0_0"), "--skip",
                                    Number(job.from), "-s", Number(job.count), job.file});
}

// "-o" for the program area of a yaffs2 root, "-p" otherwise.
ToolCommand NandwriteCommand(const WriteJob& job, const char* mode) {
    return Command("nandwrite", {SYS_Path("/usr/sbin/nandwrite"), mode, job.target, "-g", Number(job.from), "-l",
                                 Number(job.count), "-m", job.file},
                   job.target, NodeUse::Write);
}

// A line the runner would refuse, or one it would split into other words than these
// (a path with a blank), is refused here, before anything is erased.
bool Accepted(const ToolCommand& command) {
    bool accepted = FLASH_CheckCmd(command.line.c_str()) == 0;
    for (const std::string& word : command.words) {
        accepted = accepted && FLASH_IsCmdWord(word.c_str());
    }
    if (!accepted) {
        LOG_BOTH("%s command refused, nothing erased or written: %s\n", command.tool,
                 SYS_LogText(command.line).c_str());
    }
    return accepted;
}

// The program a line starts must be there and executable: found missing only after the
// erase, the partition would stay empty.
bool ProgramRunnable(const ToolCommand& command) {
    const std::string& program = command.words.front();
    if (FLASH_IsRunnable(program.c_str())) {
        return true;
    }
    LOG_BOTH("%s program %s cannot be run (%s), nothing erased or written\n", command.tool,
             SYS_LogText(program).c_str(), std::strerror(errno));
    return false;
}

// The node a tool will open takes what the tool will ask of it: found out only at the erase
// (a read-only node, a NAND driver without the bad-block query), the erase would fail after
// the pass had written the images before it.
bool NodeReady(const ToolCommand& command) {
    if (command.use == NodeUse::None) {
        return true;
    }
    const char* refusal = nullptr;
    UniqueFd fd(SYS_Open(command.node, O_RDWR | O_NONBLOCK));
    struct stat status {};
    mtd_info_user info{};
    if (!fd) {
        refusal = "cannot be opened for writing";
    } else if (SYS_Fstat(fd.get(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        errno = ENODEV;
        refusal = "is not a flash device";
    } else if (SYS_Ioctl(fd.get(), MEMGETINFO, &info) != 0) {
        refusal = "does not tell its geometry";
    } else if (command.use == NodeUse::EraseWithQuery && info.type == MTD_NANDFLASH) {
        loff_t first = 0;
        if (SYS_Ioctl(fd.get(), MEMGETBADBLOCK, &first) < 0) {
            refusal = "answers no bad-block query, which its erase needs on NAND";
        }
    }
    if (refusal == nullptr) {
        return true;
    }
    LOG_BOTH("%s: %s %s (%s), nothing erased or written\n", command.tool, SYS_LogText(command.node).c_str(), refusal,
             std::strerror(errno));
    return false;
}

ToolCommand NandWriteCommand(const WriteJob& job) {
    if (job.ubiBoot) {
        return job.bootDevice ? NandwriteMbootCommand(job) : UbiupdatevolCommand(job);
    }
    return NandwriteCommand(job, job.programArea ? "-o" : "-p");
}

// The commands one write runs, in their order: an erase, a write, or both. The NAND
// config partition of a root that is none of the three is only cleared by the shell.
std::vector<ToolCommand> PlannedCommands(const WriteJob& job, uint32_t flashType) {
    if (flashType == FLASH_TYPE_NOR) {
        return {job.configDevice ? EraseCommand(job) : FlashcpCommand(job)};
    }
    if (job.package && job.configDevice && job.root.None()) {
        return {};
    }
    if (job.configDevice) {
        return {EraseCommand(job)};
    }
    return {EraseCommand(job), NandWriteCommand(job)};
}

// Every command of the write is taken by the runner and starts a program that can run.
bool CommandsReady(const std::vector<ToolCommand>& commands) {
    for (const ToolCommand& command : commands) {
        if (!Accepted(command)) {
            return false;
        }
    }
    for (const ToolCommand& command : commands) {
        if (!ProgramRunnable(command) || !NodeReady(command)) {
            return false;
        }
    }
    return true;
}

// Up to ten runs, one second apart; report(attempt, result) tells of each failure and
// finalFailure of the last one. 0, or -1 after the tenth failure.
int RunWithRetries(const ToolCommand& command, const std::function<void(int, int)>& report,
                   const char* finalFailure) {
    for (int attempt = 0;; ++attempt) {
        const int result = FUNC_RunCmd(command.line.c_str());
        if (result == 0) {
            return 0;
        }
        report(attempt, result);
        if (attempt == kAttempts - 1) {
            LOG_BOTH("%s", finalFailure);
            return -1;
        }
        SYS_Sleep(1);
    }
}

// The closing line of every write that went through.
int WriteOver() {
    LOG_BOTH("Write flash over.\n");
    return 0;
}

// NOR: flashcp erases, writes and verifies in one run; the config partition is only erased.
int WriteNor(const WriteJob& job) {
    const std::vector<ToolCommand> commands = PlannedCommands(job, FLASH_TYPE_NOR);
    if (!CommandsReady(commands)) {
        return -1;
    }
    const ToolCommand& command = commands.front();
    LOG_BOTH("%s\n", SYS_LogText(command.line).c_str());
    const int result = RunWithRetries(
        command,
        [](int attempt, int failure) { LOG_BOTH("NOR flash write failed[%d] error [%d]\n", attempt, failure); },
        "NOR flash write final failed.\n");
    return result != 0 ? result : WriteOver();
}

void StoreSyncItem() {
    NVRAM_ITEM_S item{};
    std::snprintf(item.szKey, sizeof item.szKey, "%s", "sync_mmap");
    std::snprintf(item.szValue, sizeof item.szValue, "%s", "1");
    (void)SetEnvToFlash(&item);
}

// NAND: one erase, then the write with retries; the config partition stays erased.
int WriteNand(const WriteJob& job) {
    if (job.package && job.configDevice && job.root.None()) {
        (void)FUNC_System("rm -rf " + SYS_ShellPath("/var/runtime") + "/*");
        LOG_BOTH("rm -rf /var/runtime/*.\n");
        return 0;
    }
    // Before the erase: both lines are known to be accepted, both programs to be there.
    const std::vector<ToolCommand> commands = PlannedCommands(job, FLASH_TYPE_NAND);
    if (!CommandsReady(commands)) {
        return -1;
    }
    const ToolCommand& erase = commands.front();
    LOG_BOTH("%s\n", SYS_LogText(erase.line).c_str());
    const int erased = FUNC_RunCmd(erase.line.c_str());
    if (erased != 0) {
        LOG_ONLY("Erase flash failed, err=%d\n", erased);
        LOG_BOTH("Erase flash failed.\n");
        return erased;
    }
    if (job.configDevice) {
        return WriteOver();
    }
    if (job.ubiBoot) {
        CON_ONLY("MTD_BOOTLOAD\n");
    } else if (job.programArea && job.package) {
        CON_ONLY("MTD_PROGRAM\n");
    }
    const ToolCommand& write = commands.back();
    LOG_BOTH("%s\n", SYS_LogText(write.line).c_str());
    const int result = RunWithRetries(
        write, [](int attempt, int) { LOG_BOTH("NAND flash write failed[%d].\n", attempt); },
        "NAND flash write final failed.\n");
    if (result != 0) {
        return result;
    }
    if (job.ubiBoot && job.tvconfigDevice) {
        StoreSyncItem();
    }
    return WriteOver();
}

// A package entry of length 0 carries no image: the tools would take the whole package
// file for it. Only the config partition, which is never written, goes on.
bool RefusedAsEmpty(const WriteJob& job) {
    if (job.package && job.count == 0 && !job.configDevice) {
        LOG_BOTH("Write flash refused: no image for %s (length 0), nothing erased or written.\n",
                 job.target.c_str());
        return true;
    }
    return false;
}

int Write(bool package, const char* device, const char* file, uint32_t flashType, uint32_t srcOffset,
          uint32_t length, uint32_t flashOffset) {
    const WriteJob job = DescribeJob(package, device, file, srcOffset, length, flashOffset);
    LOG_BOTH("Begin write flash, mtd:%s\n", job.target.c_str());
    if (RefusedAsEmpty(job)) {
        return -1;
    }
    return flashType == FLASH_TYPE_NOR ? WriteNor(job) : WriteNand(job);
}

int CheckWrite(bool package, const char* device, const char* file, uint32_t flashType, uint32_t srcOffset,
               uint32_t length, uint32_t flashOffset, const RootKind* root = nullptr) {
    const WriteJob job = DescribeJob(package, device, file, srcOffset, length, flashOffset, root);
    if (RefusedAsEmpty(job)) {
        return -1;
    }
    return CommandsReady(PlannedCommands(job, flashType)) ? 0 : -1;
}

}  // namespace

FLASH_ROOT_KIND_S FLASH_ReadRootKind() {
    FLASH_ROOT_KIND_S root;
    root.yaffs2 = FUNC_RootfsIsYaffs2() == 0;
    root.jffs2 = FUNC_RootfsIsJffs2() == 0;
    root.squashfs = FUNC_RootfsIsSquashfs() == 0;
    return root;
}

int FLASH_CheckWriteFlash(const FLASH_ROOT_KIND_S& root, const char* device, const char* file, uint32_t flashType,
                          uint32_t srcOffset, uint32_t length, uint32_t flashOffset) {
    return CheckWrite(true, device, file, flashType, srcOffset, length, flashOffset, &root);
}

int FLASH_CheckWriteImage(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset,
                          uint32_t length, uint32_t flashOffset) {
    return CheckWrite(false, device, file, flashType, srcOffset, length, flashOffset);
}

int UPDATE_WriteFlash(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset, uint32_t length,
                      uint32_t flashOffset) {
    return Write(true, device, file, flashType, srcOffset, length, flashOffset);
}

int UPDATE_WriteImage(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset, uint32_t length,
                      uint32_t flashOffset) {
    return Write(false, device, file, flashType, srcOffset, length, flashOffset);
}

int SetEnvToFlash(NVRAM_ITEM_S* item) {
    const std::string path = SYS_Path("/dev/hal_nvram");
    UniqueFd driver(SYS_Open(path, O_RDWR));
    if (!driver) {
        CON_ONLY("open %s failed in %s at line %d\n", path.c_str(), "SetEnvToFlash", __LINE__);
        return -1;
    }
    if (SYS_Ioctl(driver.get(), HAL_NVRAM_IOC_SET, item) < 0) {
        CON_ONLY("Failed to set nvram value(%s) of %s, errno(%s)\n", item->szValue, item->szKey,
                 std::strerror(errno));
        return -1;
    }
    return 0;
}
