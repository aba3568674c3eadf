#include "package/package_copy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_scan.h"
#include "platform/sys_io.h"
#include "platform/sys_mtd.h"

int PKG_CopyCounting(int source, int destination, bool digest, PKG_COUNTED_S* counted, std::string* why) {
    struct stat status {};
    if (SYS_Fstat(source, &status) != 0) {
        *why = std::strerror(errno);
        return PKG_COPY_READ_FAILED;
    }
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    const uint64_t covered = size > PKG_SIGNATURE_BLOCK_LEN ? size - PKG_SIGNATURE_BLOCK_LEN : 0;
    std::optional<PKG_PackageDigest> sha;
    if (digest) {
        sha.emplace(covered);
    }
    uint32_t crc = PKG_CRC_INIT;
    uint64_t offset = 0;
    int writeError = 0;
    const PKG_SCAN_READER_S readers[] = {
        {0,
         [&](const uint8_t* data, size_t length) {
             // The digest touches the bytes first: a page that cannot be read ends the pass
             // there, before a write that would hold a lock.
             if (sha) {
                 sha->Update(offset, data, length);
             }
             if (writeError == 0) {
                 const SYS_TRANSFER_S written = SYS_WriteFull(destination, data, length);
                 writeError = written.Whole(length) ? 0 : written.Cause();
             }
             offset += length;
         }},
        {PKG_CRC_OFFSET, [&crc](const uint8_t* data, size_t length) { crc = FUNC_CountCrc(data, length, crc); }},
    };
    const PKG_SCAN_RESULT_E read = PKG_ScanFile(source, readers);
    if (read == PKG_SCAN_NO_MEMORY) {
        *why = "no memory for the read buffer";
        return PKG_COPY_WRITE_FAILED;
    }
    if (read != PKG_SCAN_DONE) {
        *why = std::string("read: ") + std::strerror(errno);
        return PKG_COPY_READ_FAILED;
    }
    if (writeError != 0) {
        *why = std::string("write: ") + std::strerror(writeError);
        return PKG_COPY_WRITE_FAILED;
    }
    if (offset != size) {
        *why = "the file changed while it was copied";
        return PKG_COPY_READ_FAILED;
    }
    *counted = PKG_COUNTED_S{};
    counted->uiCrc = crc;
    counted->ullCovered = covered;
    counted->bDigest = sha.has_value() && sha->Final(&counted->digest);
    return 0;
}
