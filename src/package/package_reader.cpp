#include "package/package_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "package/checked_file.h"
#include "package/crc.h"
#include "package/package_scan.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

// The largest count whose table still fits a 32-bit size: the recorder could never hold
// more, so the answer does not depend on where the tool runs.
constexpr uint32_t kMaxCount = UINT32_MAX / PKG_ENTRY_LEN;

}  // namespace

UniqueFd PKG_OpenPackage(const char* pszBinFile) {
    bool notRegular = false;
    UniqueFd fd = SYS_OpenRegularFile(pszBinFile, &notRegular);
    if (notRegular) {
        // Logging may change errno, which callers use to learn why the open failed, so it is kept
        // across the message.
        const int error = errno;
        LOG_BOTH("%s is not a regular file\n", SYS_LogText(pszBinFile).c_str());
        errno = error;
    }
    return fd;
}

PKG_FILE_TABLE_S UPDATE_ReadFileStruct(const char* pszBinFile) {
    UniqueFd fd = PKG_OpenPackage(pszBinFile);
    if (!fd) {
        LOG_BOTH("Get patifition failed. BinFile:%s\n", SYS_LogText(pszBinFile).c_str());
        return {};
    }
    if (SYS_Lseek(fd.get(), PKG_COUNT_OFFSET, SEEK_SET) < 0) {
        LOG_BOTH("lseek image file failed. BinFile:%s\n", SYS_LogText(pszBinFile).c_str());
        return {};
    }
    uint8_t countBytes[4] = {};
    const SYS_TRANSFER_S got = SYS_ReadFull(fd.get(), countBytes, sizeof countBytes);
    const uint32_t count = COM_GetLe32(countBytes);
    if (got.error != 0 || count == 0) {
        LOG_BOTH("Read image file failed. BinFile:%s\n", SYS_LogText(pszBinFile).c_str());
        return {};
    }
    LOG_BOTH("sub image count %lu\n", static_cast<unsigned long>(count));
    if (count > kMaxCount) {
        LOG_BOTH("malloc pstFileStruct failed.\n");
        return {};
    }

    struct stat status {};
    if (SYS_Fstat(fd.get(), &status) != 0) {
        LOG_BOTH("Read image file failed.\n");
        return {};
    }
    PKG_FILE_TABLE_S table;
    table.uiCount = count;
    table.ullFileSize = static_cast<uint64_t>(status.st_size);
    table.uiHeld = PKG_EntriesInFile(count, table.ullFileSize);
    // Entries past the end of the file would read as zero: only the others are kept.
    const size_t held = table.uiHeld;
    table.pstFileStruct.reset(new (std::nothrow) FILE_STRUCT_S[held == 0 ? 1 : held]());
    if (!table.pstFileStruct) {
        LOG_BOTH("malloc pstFileStruct failed.\n");
        return {};
    }
    if (SYS_ReadFull(fd.get(), table.pstFileStruct.get(), held * PKG_ENTRY_LEN).error != 0) {
        LOG_BOTH("Read image file failed.\n");
        return {};
    }
    for (size_t i = 0; i < held; ++i) {
        uint8_t raw[PKG_ENTRY_LEN];
        std::memcpy(raw, &table.pstFileStruct[i], sizeof raw);
        table.pstFileStruct[i] = PKG_DecodeEntry(raw);
    }
    return table;
}

std::vector<FILE_STRUCT_S> PKG_ReadRecordsPastCount(const char* pszBinFile, uint32_t count, uint32_t end) {
    std::vector<FILE_STRUCT_S> records;
    if (count >= end) {
        return records;
    }
    UniqueFd fd = PKG_OpenPackage(pszBinFile);
    if (!fd) {
        return records;
    }
    std::vector<uint8_t> raw(size_t{end - count} * PKG_ENTRY_LEN);
    const off_t at = static_cast<off_t>(PKG_TABLE_OFFSET + uint64_t{count} * PKG_ENTRY_LEN);
    if (SYS_Lseek(fd.get(), at, SEEK_SET) < 0) {
        return records;
    }
    const SYS_TRANSFER_S got = SYS_ReadFull(fd.get(), raw.data(), raw.size());
    const size_t usable = got.error == 0 ? got.done : 0;  // a failed read gives none
    for (size_t done = 0; done + PKG_ENTRY_LEN <= usable; done += PKG_ENTRY_LEN) {
        records.push_back(PKG_DecodeEntry(raw.data() + done));
    }
    return records;
}

int FUNC_CountFileCrc(int fd, uint32_t* puiCrc) {
    uint32_t crc = PKG_CRC_INIT;
    const PKG_SCAN_READER_S reader{PKG_CRC_OFFSET, [&crc](const uint8_t* data, size_t length) {
                                       crc = FUNC_CountCrc(data, length, crc);
                                   }};
    switch (PKG_ScanFile(fd, {&reader, 1})) {
    case PKG_SCAN_DONE:
        *puiCrc = crc;
        return 0;
    case PKG_SCAN_NO_MEMORY:
        CON_ONLY("malloc head memery failed!\n");
        return -1;
    case PKG_SCAN_SEEK_FAILED:
        CON_ONLY("lseek packet file failed!\n");
        return -1;
    case PKG_SCAN_READ_FAILED:
        break;
    }
    CON_ONLY("read head file failed!\n");
    return -1;
}

int UPDATE_CheckCrc(uint32_t uiCrcNum, const char* pszBinFile) {
    UniqueFd fd = PKG_OpenPackage(pszBinFile);
    if (!fd) {
        LOG_ONLY("open file %s failed!\n", SYS_LogText(pszBinFile).c_str());
        return -1;
    }
    // A file no one else can change, counted before by this process and unchanged since,
    // is not read again.
    PKG_COUNTED_S noted;
    uint32_t counted = 0;
    if (PKG_FindCounted(fd.get(), pszBinFile, &noted)) {
        counted = noted.uiCrc;
    } else if (FUNC_CountFileCrc(fd.get(), &counted) != 0) {
        LOG_ONLY("Count crc failed!\n");
        return -1;
    } else {
        noted.uiCrc = counted;
        PKG_NoteCounted(fd.get(), pszBinFile, noted);
    }
    fd.reset();
    LOG_ONLY("Read head crc: %u, count file crc: %u.\n", uiCrcNum, counted);
    return counted == uiCrcNum ? 0 : -1;
}
