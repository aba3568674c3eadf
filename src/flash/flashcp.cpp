#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "flash/flash_applets.h"
#include "flash/flash_io.h"
#include "platform/sys_mtd.h"
#include "platform/sys_number.h"
#include "platform/unique_fd.h"

namespace {

constexpr size_t kChunk = 8192;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

uint32_t ParseNumber(const char* text) {
    // Base from the prefix (0x hexadecimal, 0 octal); stops at the first misfit.
    return static_cast<uint32_t>(SYS_LeadingNumber(text));
}

}  // namespace

void FLASHCP_Usage(const char* name) {
    std::fflush(stdout);
    std::fprintf(stderr, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", name);
    std::exit(1);
}

int FLASHCP_ParseOptions(int argc, char** argv, uint32_t* fileOffset, uint32_t* length, uint32_t* flashOffset) {
    *fileOffset = 0;
    *length = 0;
    *flashOffset = 0;
    optind = 0;  // start afresh: the applet may not be the first getopt user of the process
    int option;
    while ((option = getopt(argc, argv, ":hg:l:o:")) != -1) {
        switch (option) {
        case 'g':
            *fileOffset = ParseNumber(optarg);
            break;
        case 'l':
            *length = ParseNumber(optarg);
            break;
        case 'o':
            *flashOffset = ParseNumber(optarg);
            break;
        default:
            FLASHCP_Usage(argv[0]);
        }
    }
    return optind;
}

void FLASHCP_Progress(int pass, unsigned long done, unsigned long total) {
    static const char* const kLabels[] = {"Erasing block", "Writing kb", "Verifying kb"};
    const char* label = (pass >= 0 && pass <= 2) ? kLabels[pass] : "";
    unsigned percent = static_cast<unsigned>(total != 0 ? done * 100 / total : done * 100);
    std::printf("\r%s: %lu/%lu (%u%%) ", label, done, total, percent);
    std::fflush(nullptr);
}

int flashcp_main(int argc, char** argv) {
    Buffer data(static_cast<uint8_t*>(FUNC_MallocOrDie(kChunk)));
    Buffer readBack(static_cast<uint8_t*>(FUNC_MallocOrDie(kChunk)));

    uint32_t fileOffset = 0;
    uint32_t length = 0;
    uint32_t flashOffset = 0;
    int first = FLASHCP_ParseOptions(argc, argv, &fileOffset, &length, &flashOffset);
    if (argc - first < 2) {
        FUNC_DieWithMessage("flashcp needs a source file and a MTD device");
    }
    const char* filePath = argv[first];
    const char* devicePath = argv[first + 1];

    UniqueFd file(FUNC_OpenOrDie(filePath, O_RDONLY));
    struct stat fileStatus {};
    if (SYS_Fstat(file.get(), &fileStatus) != 0) {
        FUNC_DieWithMessage("can't stat '%s' (error %s)", filePath, std::strerror(errno));
    }
    UniqueFd device(FUNC_OpenOrDie(devicePath, O_RDWR | O_SYNC));
    mtd_info_user info{};
    // An erase size of 0 cannot come from a flash chip; the copy could not be divided.
    if (SYS_Ioctl(device.get(), MEMGETINFO, &info) < 0 || info.erasesize == 0) {
        FUNC_DieWithMessage("%s is not a MTD flash device", devicePath);
    }
    if (length == 0) {
        length = static_cast<uint32_t>(fileStatus.st_size);
    }

    const unsigned long blocks =
        static_cast<unsigned long>((static_cast<uint64_t>(info.erasesize) + length - 1) / info.erasesize);
    erase_info_user erase{flashOffset, info.erasesize};
    for (unsigned long i = 1; i <= blocks; ++i) {
        FLASHCP_Progress(0, i, blocks);
        errno = 0;
        if (SYS_Ioctl(device.get(), MEMERASE, &erase) < 0) {
            FUNC_DieWithMessage("erase error at 0x%llx on %s (error %s)", static_cast<unsigned long long>(erase.start),
                                devicePath, std::strerror(errno));
        }
        erase.start += info.erasesize;
    }
    std::printf("\n");

    for (int pass = 1; pass <= 2; ++pass) {
        FUNC_SeekOrDie(file.get(), static_cast<off_t>(fileOffset), SEEK_SET);
        FUNC_SeekOrDie(device.get(), static_cast<off_t>(flashOffset), SEEK_SET);
        size_t chunk = kChunk;
        for (unsigned long done = 0; done != length; done += chunk) {
            if (length - done < chunk) {
                chunk = length - done;
            }
            FLASHCP_Progress(pass, done / 1024, length / 1024UL);
            FUNC_ReadOrDie(file.get(), data.get(), chunk);
            if (pass == 1) {
                errno = 0;
                ssize_t written = FUNC_FullWrite(device.get(), data.get(), chunk);
                if (written < static_cast<ssize_t>(chunk)) {
                    FUNC_DieWithMessage("write error at 0x%lx on %s, write returned %d (error %s)", done, devicePath,
                                        static_cast<int>(written), std::strerror(errno));
                }
            } else {
                FUNC_ReadOrDie(device.get(), readBack.get(), chunk);
                if (std::memcmp(data.get(), readBack.get(), chunk) != 0) {
                    FUNC_DieWithMessage("verification mismatch at 0x%lx", done);
                }
            }
        }
        std::printf("\n");
    }
    return 0;
}
