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

// Size of both buffers, and so the upper limit for a single transfer in CopyPass.
constexpr size_t kChunk = 8192;

// The buffers come from malloc, which must be paired with free; unique_ptr would call delete by
// default.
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
    // The leading colon keeps getopt from printing its own messages and makes it return ':' for a
    // missing value. That, '?' for an unknown option and 'h' all reach the default branch, which
    // does not return.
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
    // A copy shorter than 1024 bytes has a total of 0 kb, which must not become a divisor.
    unsigned percent = static_cast<unsigned>(total != 0 ? done * 100 / total : done * 100);
    std::printf("\r%s: %lu/%lu (%u%%) ", label, done, total, percent);
    std::fflush(nullptr);
}

namespace {

// One copy from its start to its end. Every step ends the process after its line when it
// fails.
struct Copy {
    // Both buffers are allocated while Copy is built, so a lack of memory shows before any device
    // is opened or erased.
    Buffer data{static_cast<uint8_t*>(FUNC_MallocOrDie(kChunk))};
    Buffer readBack{static_cast<uint8_t*>(FUNC_MallocOrDie(kChunk))};
    uint32_t fileOffset = 0;
    uint32_t length = 0;  // 0 until opened: the whole file
    uint32_t flashOffset = 0;
    const char* filePath = nullptr;
    const char* devicePath = nullptr;
    UniqueFd file;
    UniqueFd device;
    mtd_info_user info{};
};

void ParseWords(Copy& copy, int argc, char** argv) {
    const int first = FLASHCP_ParseOptions(argc, argv, &copy.fileOffset, &copy.length, &copy.flashOffset);
    // The file and the device are required; words after them are ignored. Both paths point into
    // argv and are not copied.
    if (argc - first < 2) {
        FLASH_DieWithMessage("flashcp needs a source file and a MTD device");
    }
    copy.filePath = argv[first];
    copy.devicePath = argv[first + 1];
}

void OpenBoth(Copy& copy) {
    copy.file.reset(FUNC_OpenOrDie(copy.filePath, O_RDONLY));
    struct stat fileStatus {};
    if (SYS_Fstat(copy.file.get(), &fileStatus) != 0) {
        FLASH_DieWithMessage("can't stat '%s' (error %s)", copy.filePath, std::strerror(errno));
    }
    // O_SYNC makes each write wait until the data has been handed to the device, so write errors
    // show up in the write pass.
    copy.device.reset(FUNC_OpenOrDie(copy.devicePath, O_RDWR | O_SYNC));
    // An erase size of 0 cannot come from a flash chip; the copy could not be divided.
    if (SYS_Ioctl(copy.device.get(), MEMGETINFO, &copy.info) < 0 || copy.info.erasesize == 0) {
        FLASH_DieWithMessage("%s is not a MTD flash device", copy.devicePath);
    }
    // Also applies to an explicit "-l 0", which cannot be told from a missing option. An empty
    // file keeps 0, and then nothing is erased or written.
    if (copy.length == 0) {
        copy.length = static_cast<uint32_t>(fileStatus.st_size);
    }
}

void EraseBlocks(const Copy& copy) {
    const uint32_t blockSize = copy.info.erasesize;
    // Rounds up to whole blocks: 200000 bytes in blocks of 131072 give 331071 / 131072 = 2. A
    // length of 0 gives 0 blocks. The sum is made in 64 bits because a length near 4 GiB would
    // overflow 32. Bytes of the last block behind the copied data are erased too.
    const unsigned long blocks =
        static_cast<unsigned long>((static_cast<uint64_t>(blockSize) + copy.length - 1) / blockSize);
    // Erasing starts exactly at flashOffset, which is not rounded here, so it has to lie on a
    // block boundary.
    erase_info_user erase{copy.flashOffset, blockSize};
    for (unsigned long i = 1; i <= blocks; ++i) {
        FLASHCP_Progress(0, i, blocks);
        errno = 0;
        if (SYS_Ioctl(copy.device.get(), MEMERASE, &erase) < 0) {
            FLASH_DieWithMessage("erase error at 0x%llx on %s (error %s)", static_cast<unsigned long long>(erase.start),
                                 copy.devicePath, std::strerror(errno));
        }
        erase.start += blockSize;
    }
    std::printf("\n");
}

// Pass 1 writes the file's bytes, pass 2 reads them back and compares.
void CopyPass(Copy& copy, int pass) {
    // Both passes start with these seeks, as the write pass leaves the two descriptors at the end
    // of the region.
    FUNC_SeekOrDie(copy.file.get(), static_cast<off_t>(copy.fileOffset), SEEK_SET);
    FUNC_SeekOrDie(copy.device.get(), static_cast<off_t>(copy.flashOffset), SEEK_SET);
    const uint32_t length = copy.length;
    size_t chunk = kChunk;
    // The last chunk shrinks to what is left, so done meets length exactly and the != test holds:
    // 20000 bytes go as 8192, 8192 and 3616.
    for (unsigned long done = 0; done != length; done += chunk) {
        if (length - done < chunk) {
            chunk = length - done;
        }
        // Printed before the chunk is moved, so the display stops short of the end: for 20000
        // bytes the last line is 16/19 (84%).
        FLASHCP_Progress(pass, done / 1024, length / 1024UL);
        FUNC_ReadOrDie(copy.file.get(), copy.data.get(), chunk);
        if (pass == 1) {
            // A short write without an error does not set errno; clearing it keeps an older error
            // out of the message.
            errno = 0;
            ssize_t written = FUNC_FullWrite(copy.device.get(), copy.data.get(), chunk);
            // The cast keeps the comparison signed. Otherwise -1 would turn into a huge count and
            // pass as a full write.
            if (written < static_cast<ssize_t>(chunk)) {
                FLASH_DieWithMessage("write error at 0x%lx on %s, write returned %d (error %s)", done, copy.devicePath,
                                     static_cast<int>(written), std::strerror(errno));
            }
        } else {
            FUNC_ReadOrDie(copy.device.get(), copy.readBack.get(), chunk);
            if (std::memcmp(copy.data.get(), copy.readBack.get(), chunk) != 0) {
                // The offset counts from the start of the copy; the place on the device is
                // flashOffset plus this value.
                FLASH_DieWithMessage("verification mismatch at 0x%lx", done);
            }
        }
    }
    std::printf("\n");
}

}  // namespace

int FLASHCP_Main(int argc, char** argv) {
    Copy copy;
    ParseWords(copy, argc, argv);
    OpenBoth(copy);
    EraseBlocks(copy);
    CopyPass(copy, 1);
    CopyPass(copy, 2);
    return 0;
}
