/*
 * Copies a byte range of a package into a new file, chunk by chunk through one heap buffer.
 * UPDATE_UnpackFile does the work for any range, and UPDATE_UnpackUpdate calls it with the offset
 * and length of a table entry and a fixed target. A copy that fails midway leaves the partly
 * written destination in place, so callers must go by the result and not by the file being there.
 */
#include "package/unpack.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "package/package_reader.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_log.h"
#include "platform/sys_mtd.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

int UPDATE_UnpackFile(const char* pszBinFile, uint32_t offset, uint32_t length, const char* pszUnpackFileName,
                      mode_t mode) {
    // The nothrow form gives a null pointer when memory runs out, which the next test turns into
    // -1; plain new would throw instead.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[PKG_IO_CHUNK]());
    if (!buffer) {
        CON_ONLY("malloc head memery failed!\n");
        return -1;
    }
    UniqueFd source = PKG_OpenPackage(pszBinFile);
    if (!source) {
        LOG_BOTH("Get Binfile: %s failed\n", SYS_LogText(pszBinFile).c_str());
        return -1;
    }
    if (SYS_Lseek(source.get(), offset, SEEK_SET) < 0) {
        LOG_BOTH("lseek image file failed. BinFile:%s\n", SYS_LogText(pszBinFile).c_str());
        return -1;
    }
    // The destination lies in /tmp: what another user put at its name is never written, a
    // FIFO there never waited on.
    std::string why;
    UniqueFd destination = SYS_CreateScratch(pszUnpackFileName, O_RDWR, mode, &why);
    if (!destination) {
        if (errno == EEXIST) {  // what stands there, not only that it failed
            LOG_BOTH("cannot make %s: %s\n", SYS_LogText(pszUnpackFileName).c_str(), SYS_LogText(why).c_str());
        }
        LOG_BOTH("open pszUnpackFileName file:%s. fail\n", pszUnpackFileName);
        return -1;
    }
    // A length of 0 skips the loop and leaves an empty destination with result 0.
    uint32_t remaining = length;
    while (remaining > 0) {
        const size_t want = std::min<size_t>(remaining, PKG_IO_CHUNK);
        const SYS_TRANSFER_S got = SYS_ReadFull(source.get(), buffer.get(), want);
        if (got.error != 0) {
            LOG_BOTH("read bin file fail\n");
            return -1;
        }
        if (!SYS_WriteFull(destination.get(), buffer.get(), got.done).Whole(got.done)) {
            LOG_BOTH("write new file fail\n");
            return -1;
        }
        // A short read without an error means the end of the package. If 5000 bytes are wanted in
        // one chunk and 3000 are left, those 3000 are written and the result is still 0, so a
        // caller that needs the full length must check it itself.
        if (got.done < want) {
            break;  // the package ends early: what it holds is copied
        }
        remaining -= static_cast<uint32_t>(got.done);
    }
    return 0;
}

int UPDATE_UnpackUpdate(const FILE_STRUCT_S& entry, const char* pszBinFile) {
    const std::string target = SYS_Path("/tmp/busybox");
    LOG_ONLY("replace update ......\n");
    // The casts serve the %d format only: a value of 2147483648 or more shows as negative in the
    // log, while the copy below gets the fields uncast.
    LOG_ONLY("read FileName:%s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n", SYS_LogText(PKG_EntryName(entry)).c_str(),
             static_cast<int>(entry.FileLength), static_cast<int>(entry.FileOffset), SYS_LogText(pszBinFile).c_str());
    const int result = UPDATE_UnpackFile(pszBinFile, entry.FileOffset, entry.FileLength, target.c_str(), 0700);
    if (result != 0) {
        LOG_ONLY("unpack update to %s failed.\n", target.c_str());
    }
    return result;
}
