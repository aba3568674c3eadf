#include "package/package_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "package/crc.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_mtd.h"

namespace {

// Entries per window: as many as fit the buffer of every other pass over a package.
constexpr uint32_t kWindowEntries = PKG_IO_CHUNK / PKG_ENTRY_LEN;

// "WHAT PATH: REASON" for the errno of the call that just failed.
std::string Reason(const char* what, const std::string& path) {
    // Taken before the strings are built, since their allocations may change errno.
    const int code = errno;
    return std::string(what) + " " + path + ": " + std::strerror(code);
}

}  // namespace

bool PKG_PackageFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    bool notRegular = false;
    fd_ = SYS_OpenRegularFile(path.c_str(), &notRegular);
    if (!fd_) {
        *error = notRegular ? path + " is not a regular file" : Reason("cannot read", path);
        return false;
    }
    struct stat status {};
    if (SYS_Fstat(fd_.get(), &status) != 0) {
        *error = Reason("cannot read", path);
        return false;
    }
    size_ = static_cast<uint64_t>(status.st_size);
    frontLength_ = static_cast<size_t>(std::min<uint64_t>(size_, PKG_FRONT_LEN));
    std::fill(front_.begin(), front_.end(), 0);
    if (!ReadAt(0, front_.data(), frontLength_, error)) {
        return false;
    }
    count_ = size_ >= PKG_COUNT_OFFSET + 4 ? COM_GetLe32(front_.data() + PKG_COUNT_OFFSET) : 0;
    entriesInFile_ = PKG_EntriesInFile(count_, size_);
    windowEntries_ = 0;
    readError_.clear();
    SYS_AdviseSequential(fd_.get(), 0);
    return true;
}

bool PKG_PackageFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) {
    const SYS_TRANSFER_S got = SYS_ReadFullAt(fd_.get(), buffer, length, offset);
    if (got.error != 0) {
        errno = got.error;
        *error = Reason("cannot read", path_);
        return false;
    }
    if (got.done < length) {
        *error = path_ + " became shorter while it was read";
        return false;
    }
    if (onRead_) {
        onRead_(length);
    }
    return true;
}

std::string PKG_PackageFile::NotPackageReason() const {
    PKG_VIEW_S view;
    view.pHead = front_.data();
    view.headLength = frontLength_;
    view.ullFileSize = size_;
    return PKG_NotPackageReason(view);
}

// A position past the file's entries and a failed read both give an empty record. Only readError_
// tells them apart, and it keeps the first failure.
FILE_STRUCT_S PKG_PackageFile::Entry(uint32_t position) {
    if (position >= entriesInFile_) {
        return FILE_STRUCT_S{};
    }
    // A new window starts at the requested position, so a walk upwards reads the table in large
    // steps, while a walk downwards reloads at each step below the window. If a window held 100
    // entries, asking for 5 would load 5 to 104 and the next load would come at 105.
    if (position < windowFirst_ || position >= windowFirst_ + windowEntries_) {
        windowFirst_ = position;
        windowEntries_ = std::min(kWindowEntries, entriesInFile_ - position);
        const uint64_t at = PKG_TABLE_OFFSET + uint64_t{position} * PKG_ENTRY_LEN;
        // The last entry may be cut by the end of the file: its missing bytes read as zero.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(uint64_t{windowEntries_} * PKG_ENTRY_LEN, size_ - at));
        window_.assign(size_t{windowEntries_} * PKG_ENTRY_LEN, 0);
        std::string error;
        if (!ReadAt(at, window_.data(), length, &error)) {
            // Forgets the partly filled buffer, so a later request reads again instead of decoding
            // it.
            windowEntries_ = 0;
            if (readError_.empty()) {
                readError_ = error;
            }
            return FILE_STRUCT_S{};
        }
    }
    return PKG_DecodeEntry(window_.data() + size_t{position - windowFirst_} * PKG_ENTRY_LEN);
}

PKG_HEAD_FIELDS_S PKG_PackageFile::Head() const { return PKG_SplitHead(PKG_HeadText(front_.data(), frontLength_)); }

std::vector<std::string> PKG_PackageFile::Boards() const {
    return PKG_SplitBoards(PKG_CompatText(front_.data(), frontLength_));
}

// The running value passes from chunk to chunk, so the chunk size does not affect the result. A
// file that ends at or before PKG_CRC_OFFSET yields PKG_CRC_INIT, and on failure crc is left
// untouched.
bool PKG_PackageFile::CountCrc(uint32_t* crc, std::string* error) {
    std::vector<uint8_t> buffer(PKG_IO_CHUNK);
    uint32_t running = PKG_CRC_INIT;
    for (uint64_t at = PKG_CRC_OFFSET; at < size_;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - at));
        if (!ReadAt(at, buffer.data(), length, error)) {
            return false;
        }
        running = FUNC_CountCrc(buffer.data(), length, running);
        at += length;
    }
    *crc = running;
    return true;
}

// The view borrows from this object: pHead points into front_ and entry calls back through this.
// Use it only while the object stays in place and is not reopened. The crc is taken as given, so
// CountCrc has to run first.
PKG_VIEW_S PKG_PackageFile::View(uint32_t crc) {
    PKG_VIEW_S view;
    view.pHead = front_.data();
    view.headLength = frontLength_;
    view.ullFileSize = size_;
    view.uiCount = count_;
    view.uiEntries = entriesInFile_;
    view.entry = [this](uint32_t position) { return Entry(position); };
    view.bCrcCounted = size_ >= PKG_CRC_OFFSET;
    view.uiCrcCounted = crc;
    return view;
}

bool PKG_PackageFile::CopyOut(uint64_t offset, uint64_t length, int out, const std::string& outName,
                              std::string* error) {
    // Subtracting avoids a sum that could wrap: with size 1000, offset 900 and length 200, 200
    // exceeds the remaining 100 and is refused.
    if (offset > size_ || length > size_ - offset) {
        *error = path_ + ": " + std::to_string(length) + " bytes at offset " + std::to_string(offset) +
                 " run past the end of the file";
        return false;
    }
    // Small images get a buffer of their own length; length 0 gives an empty one, skips the loop
    // and succeeds.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(PKG_IO_CHUNK, length)));
    while (length > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length));
        if (!ReadAt(offset, buffer.data(), chunk, error)) {
            return false;
        }
        // Chunks already written stay in out when a later read or write fails, so a false result
        // can leave a partial copy.
        if (const SYS_TRANSFER_S put = SYS_WriteFull(out, buffer.data(), chunk); !put.Whole(chunk)) {
            errno = put.Cause();
            *error = Reason("cannot write", outName);
            return false;
        }
        offset += chunk;
        length -= chunk;
    }
    return true;
}
