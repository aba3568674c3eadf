/*
 * Makes ordinary files under the device root answer like MTD character devices and an NVRAM node.
 * Attach recognises the path of an open descriptor, builds a handle from the files in
 * sys/class/mtd and sim/faults, and stores it in a table under the descriptor's number. Read,
 * Write, Lseek, Ioctl and Fstat look the number up and return false when it is not in the table,
 * so the caller can tell a simulated descriptor from a plain one. One lock covers the table and
 * the whole of each request. Detach has to run when a descriptor is closed, or its number would
 * still lead to the old handle. Erases and writes are also counted for the simulated power cut,
 * which ends the process in the middle of a request.
 */
#include "sim_flash.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/sys_nvram.h"
#include "platform/sys_fs.h"
#include "platform/sys_number.h"
#include "platform/sys_path.h"
#include "power_cut.h"

namespace fs = std::filesystem;

namespace simdev {
namespace {

struct ErrnoName {
    const char* name;
    int value;
};
// Used in both directions: to read the names in fault files and to write them in the logs.
constexpr ErrnoName kErrnoNames[] = {{"EIO", EIO},       {"EOPNOTSUPP", EOPNOTSUPP}, {"EPERM", EPERM},
                                     {"EINVAL", EINVAL}, {"EROFS", EROFS},           {"ENOTTY", ENOTTY},
                                     {"EBUSY", EBUSY},   {"ENODEV", ENODEV},         {"EACCES", EACCES}};

// Takes a name from the table or a number from 1 to INT_MAX. Everything else, 0 included, becomes
// EIO, because a 0 stored in Faults means that no fault is set.
int ErrnoFromName(const std::string& name) {
    for (const ErrnoName& entry : kErrnoNames) {
        if (name == entry.name) {
            return entry.value;
        }
    }
    uint64_t value = 0;
    return SYS_ParseNumber(name, INT_MAX, &value) && value > 0 ? static_cast<int>(value) : EIO;
}

const char* ErrnoToName(int value) {
    for (const ErrnoName& entry : kErrnoNames) {
        if (value == entry.value) {
            return entry.name;
        }
    }
    return "error";
}

// A file that is absent or empty gives an empty word, not an error.
std::string ReadWord(const fs::path& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

bool ReadNumber(const fs::path& path, uint64_t* value) {
    return SYS_ParseNumber(ReadWord(path), UINT64_MAX, value);
}

// Whether every byte is 0xFF: the first one, and each equal to the one before it.
bool Erased(const uint8_t* bytes, size_t length) {
    // For 4 bytes this compares bytes 0 to 2 with bytes 1 to 3. The test for 0 comes first because
    // length - 1 would wrap around and bytes[0] would not exist.
    return length == 0 || (bytes[0] == 0xFF && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

// Faults of one node. The sets hold numbers of erase blocks as the node counts them, not byte
// offsets, and an errno of 0 means the call works normally.
struct Faults {
    std::set<uint64_t> badBlocks;
    std::set<uint64_t> eraseFail;
    std::set<uint64_t> readFail;
    std::set<uint64_t> writeFail;
    int seekErrno = 0;
    std::vector<std::pair<uint64_t, uint8_t>> stuck;  // byte offset, bits held at 0
    int badBlockQueryErrno = 0;
    int unlockErrno = 0;
    int nvramSetErrno = 0;
};

// Each line is a kind and one or two words: "erase-fail 12" adds block 12 to eraseFail. Block
// lines add up, while a later errno line of the same kind replaces the earlier one. An absent file
// gives no faults.
Faults ReadFaults(const fs::path& path) {
    Faults faults;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        char kind[32] = {};
        char first[64] = {};
        char second[64] = {};
        int fields = std::sscanf(line.c_str(), "%31s %63s %63s", kind, first, second);
        // A blank line makes sscanf return EOF, which is negative, so it is skipped here as well.
        if (fields < 2 || kind[0] == '#') {
            continue;
        }
        const std::string what = kind;
        uint64_t number = 0;
        const bool numbered = SYS_ParseNumber(first, UINT64_MAX, &number);
        uint64_t bits = 0;
        // Only these kinds need a number in the first word; the others carry an errno name there,
        // which must not be rejected for failing to parse.
        if (!numbered && (what == "bad" || what == "erase-fail" || what == "read-fail" || what == "write-fail" ||
                          what == "stuck")) {
            continue;  // a line without its block or offset names nothing
        }
        if (what == "bad") {
            faults.badBlocks.insert(number);
        } else if (what == "erase-fail") {
            faults.eraseFail.insert(number);
        } else if (what == "read-fail") {
            faults.readFail.insert(number);
        } else if (what == "write-fail") {
            faults.writeFail.insert(number);
        } else if (what == "seek") {
            faults.seekErrno = ErrnoFromName(first);
        } else if (what == "stuck" && fields == 3 && SYS_ParseNumber(second, 0xFF, &bits)) {
            faults.stuck.emplace_back(number, static_cast<uint8_t>(bits));
        } else if (what == "badblock-query") {
            faults.badBlockQueryErrno = ErrnoFromName(first);
        } else if (what == "unlock") {
            faults.unlockErrno = ErrnoFromName(first);
        } else if (what == "set") {
            faults.nvramSetErrno = ErrnoFromName(first);
        }
    }
    return faults;
}

// A piece of the node's address space kept in one backing file.
struct Extent {
    // An extent with nodeOffset 0x100000 and fileOffset 0 puts node offset 0x120000 at 0x20000 in
    // its file.
    uint64_t nodeOffset;
    uint64_t length;
    int fd;  // not owned: either the node's own descriptor or one of Handle::owned
    uint64_t fileOffset;
};

// What the table stores for a descriptor. The destructor is virtual because handles are deleted
// through this base type, and it closes only the descriptors in owned, not the one the caller
// attached.
class Handle {
public:
    virtual ~Handle() {
        for (int fd : owned) {
            close(fd);
        }
    }
    virtual ssize_t Read(void* buffer, size_t length) = 0;
    virtual ssize_t Write(const void* buffer, size_t length) = 0;
    virtual off_t Lseek(off_t offset, int whence) = 0;
    virtual int Ioctl(unsigned long request, void* argument) = 0;
    virtual void AdjustStat(struct stat* status) { (void)status; }
    std::vector<int> owned;
};

// One open flash node, with its own position, faults and buffer. Its members change without any
// locking here, so its methods rely on the caller holding g_lock.
class FlashNode : public Handle {
public:
    std::string name;  // "mtd6"
    unsigned index = 0;
    int accessMode = O_RDONLY;
    mtd_info_user info{};
    std::vector<Extent> extents;
    Faults faults;
    // Kept here rather than in the descriptor, because the bytes may lie in several files and are
    // reached with pread and pwrite, which leave the files' own positions alone.
    uint64_t pos = 0;
    // The request in hand is the one the power goes at (see power_cut.h).
    mutable bool powerGoes = false;
    // The old bytes of a write, the erased block of an erase: one buffer for the handle.
    std::vector<uint8_t> scratch;
    // sim/mtd.log and sim/flash-requests, opened on first use, for the handle's lifetime.
    mutable int logFd = -1;
    int counterFd = -1;

    ~FlashNode() override {
        for (int fd : {logFd, counterFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    bool IsNand() const { return info.type == MTD_NANDFLASH || info.type == MTD_MLCNANDFLASH; }
    bool IsNor() const { return info.type == MTD_NORFLASH; }
    bool Writable() const { return accessMode == O_WRONLY || accessMode == O_RDWR; }
    // Whether [offset, offset + length) reaches into one of the listed blocks.
    bool Touches(const std::set<uint64_t>& blocks, uint64_t offset, uint64_t length) const {
        // The last block is found from the last byte, so length must be at least 1: at offset 0 a
        // length of 0 would wrap around. With 0x10000-byte blocks, 2 bytes at 0x1FFFF touch blocks
        // 1 and 2.
        for (uint64_t block = offset / info.erasesize; block <= (offset + length - 1) / info.erasesize; ++block) {
            if (blocks.count(block) != 0) {
                return true;
            }
        }
        return false;
    }
    bool BlockIsBad(uint64_t offset) const { return faults.badBlocks.count(offset / info.erasesize) != 0; }

    // One line in sim/mtd.log, in one write, through a descriptor the handle keeps.
    void Record(const std::string& text) const {
        if (logFd < 0) {
            // O_APPEND puts each line at the current end of the log, so handles that write to it
            // in turn do not overwrite each other's lines.
            logFd = open(SYS_Path("/sim/mtd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        const std::string line = name + " " + text + "\n";
        if (logFd >= 0) {
            ssize_t written = write(logFd, line.data(), line.size());
            (void)written;
        }
    }

    // Raw access over the extents; bytes a backing file does not hold read as erased.
    bool RawRead(uint64_t offset, uint8_t* out, uint64_t length) const {
        for (const Extent& extent : extents) {
            // The request is cut to the part this extent holds. For 0x2000 bytes at 0x3F000 and an
            // extent starting at 0x40000, the part is 0x40000 to 0x41000, and it goes to out +
            // 0x1000. Extents that do not overlap the request are passed over.
            uint64_t begin = std::max(offset, extent.nodeOffset);
            uint64_t end = std::min(offset + length, extent.nodeOffset + extent.length);
            if (begin >= end) {
                continue;
            }
            uint8_t* target = out + (begin - offset);
            size_t count = static_cast<size_t>(end - begin);
            std::memset(target, 0xFF, count);
            off_t at = static_cast<off_t>(extent.fileOffset + (begin - extent.nodeOffset));
            size_t done = 0;
            while (done < count) {
                ssize_t n = pread(extent.fd, target + done, count - done, at + static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    return false;
                }
                // The backing file ends before the extent does. The loop has to stop here, since
                // pread would go on returning 0.
                if (n == 0) {
                    std::memset(target + done, 0xFF, count - done);
                    break;
                }
                done += static_cast<size_t>(n);
            }
        }
        return true;
    }

    // Splits the request over the extents as RawRead does. On failure the bytes already written
    // stay written.
    bool RawWrite(uint64_t offset, const uint8_t* data, uint64_t length) const {
        for (const Extent& extent : extents) {
            uint64_t begin = std::max(offset, extent.nodeOffset);
            uint64_t end = std::min(offset + length, extent.nodeOffset + extent.length);
            if (begin >= end) {
                continue;
            }
            const uint8_t* source = data + (begin - offset);
            size_t count = static_cast<size_t>(end - begin);
            off_t at = static_cast<off_t>(extent.fileOffset + (begin - extent.nodeOffset));
            size_t done = 0;
            while (done < count) {
                ssize_t n = pwrite(extent.fd, source + done, count - done, at + static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // 0 counts as a failure too, so a write that makes no progress cannot loop for
                // ever.
                if (n <= 0) {
                    return false;
                }
                done += static_cast<size_t>(n);
            }
        }
        return true;
    }

    ssize_t Read(void* buffer, size_t length) override {
        if (accessMode == O_WRONLY) {
            errno = EBADF;
            return -1;
        }
        if (pos >= info.size) {
            return 0;
        }
        // pos is below info.size here, so the subtraction cannot wrap. A read across the end of
        // the node is cut short, and one that starts at the end returns 0.
        uint64_t count = std::min<uint64_t>(length, info.size - pos);
        // Touches needs at least one byte, hence the test of count. A read that fails leaves pos
        // where it was.
        if (count != 0 && Touches(faults.readFail, pos, count)) {
            char where[64];
            std::snprintf(where, sizeof where, "read 0x%08llx+0x%llx", static_cast<unsigned long long>(pos),
                          static_cast<unsigned long long>(count));
            return Fail(EIO, std::string(where) + " (read fails)");
        }
        if (!RawRead(pos, static_cast<uint8_t*>(buffer), count)) {
            errno = EIO;
            return -1;
        }
        pos += count;
        return static_cast<ssize_t>(count);
    }

    // Common exit for refused requests. A request chosen for the power cut still ends in PowerOff
    // when it is refused, so the cut is not lost; otherwise the refusal is logged before errno is
    // set, because logging may change errno.
    ssize_t Fail(int error, const std::string& what) const {
        if (powerGoes) {
            PowerOff();
        }
        Record(what + " -> " + ErrnoToName(error));
        errno = error;
        return -1;
    }

    ssize_t Write(const void* buffer, size_t length) override {
        char where[64];
        std::snprintf(where, sizeof where, "write 0x%08llx+0x%zx", static_cast<unsigned long long>(pos), length);
        if (!Writable()) {
            return Fail(EBADF, where);
        }
        if (length == 0) {
            return 0;
        }
        // Counted after the access and zero-length checks, so those two cases do not advance the
        // count, but before the checks below, whose refusals do. Moving this line changes which
        // request a given power-cut number hits.
        powerGoes = CountFlashRequest(&counterFd);
        if (pos >= info.size) {
            return Fail(ENOSPC, where);
        }
        uint64_t count = std::min<uint64_t>(length, info.size - pos);
        const uint8_t* result = static_cast<const uint8_t*>(buffer);
        std::vector<uint8_t>& old = scratch;
        // The old contents are needed for both the NAND check and the NOR merge. The buffer
        // belongs to the handle, so its memory is reused from one write to the next.
        old.assign(static_cast<size_t>(count), 0);
        if (!RawRead(pos, old.data(), count)) {
            return Fail(EIO, where);
        }
        if (Touches(faults.badBlocks, pos, count)) {
            return Fail(EIO, std::string(where) + " (bad block)");
        }
        if (Touches(faults.writeFail, pos, count)) {
            return Fail(EIO, std::string(where) + " (write fails)");
        }
        if (IsNand()) {
            const uint64_t page = info.writesize;
            // The test for a page size of 0 must come first, because the other two divide by it.
            // count is already cut at the end of the node, so the shortened length has to be whole
            // pages as well.
            if (page == 0 || pos % page != 0 || count % page != 0) {
                return Fail(EINVAL, std::string(where) + " (not page-aligned)");
            }
            // All pages are checked before any is written, so a refused write changes nothing. A
            // page counts as unerased as soon as one byte differs from 0xFF.
            for (uint64_t at = 0; at < count; at += page) {
                if (!Erased(old.data() + at, static_cast<size_t>(page))) {
                    char text[96];
                    std::snprintf(text, sizeof text, "%s (page 0x%08llx not erased)", where,
                                  static_cast<unsigned long long>(pos + at));
                    return Fail(EIO, text);
                }
            }
        } else if (IsNor()) {
            // NOR programming can only clear bits; only an erase sets them again.
            for (size_t i = 0; i < old.size(); ++i) {
                // Writing 0x3C over 0xF0 leaves 0x30. The write still reports success, so the
                // difference shows only when the data is read back.
                old[i] &= result[i];
            }
            result = old.data();
        }
        // Comes after the checks and the NOR merge, so the partial write holds what a full one
        // would have stored. With 2048-byte pages, 6144 bytes are cut to 2048, and a single page
        // is cut to nothing.
        if (powerGoes) {
            // The pages before the cut are programmed, the rest of the request is not.
            RawWrite(pos, result, PartialWriteLength(count, IsNand() ? info.writesize : 1));
            PowerOff();
        }
        if (!RawWrite(pos, result, count)) {
            return Fail(EIO, where);
        }
        // Only a complete write moves the position. The count returned is smaller than length when
        // the request ran past the end of the node.
        pos += count;
        return static_cast<ssize_t>(count);
    }

    off_t Lseek(off_t offset, int whence) override {
        // A seek fault hits each seek on this handle, whatever its target, and leaves pos
        // unchanged.
        if (faults.seekErrno != 0) {
            errno = faults.seekErrno;
            return -1;
        }
        long long base = 0;
        switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<long long>(pos);
            break;
        case SEEK_END:
            base = static_cast<long long>(info.size);
            break;
        default:
            errno = EINVAL;
            return -1;
        }
        long long target = base + static_cast<long long>(offset);
        // The end itself is a valid position: a read there returns 0 and a write fails with
        // ENOSPC.
        if (target < 0 || target > static_cast<long long>(info.size)) {
            errno = EINVAL;
            return -1;
        }
        pos = static_cast<uint64_t>(target);
        return static_cast<off_t>(target);
    }

    int IoctlFail(int error, const std::string& what) const {
        if (powerGoes) {
            PowerOff();
        }
        Record(what + " -> " + ErrnoToName(error));
        errno = error;
        return -1;
    }

    int Erase(const erase_info_user* request) {
        char what[80];
        std::snprintf(what, sizeof what, "MEMERASE 0x%08x+0x%x", request->start, request->length);
        // One request is counted per call, however many blocks it covers. Unlike in Write, this
        // happens before the access check, so an erase on a read-only handle is counted too.
        powerGoes = CountFlashRequest(&counterFd);
        if (!Writable()) {
            return IoctlFail(EPERM, what);
        }
        // Widened to 64 bits so that the sum below cannot wrap. In 32 bits, 0xFFFF0000 + 0x20000
        // would give 0x10000 and seem to lie inside the node.
        const uint64_t start = request->start;
        const uint64_t length = request->length;
        if (info.erasesize == 0 || start % info.erasesize != 0 || length % info.erasesize != 0 ||
            start + length > info.size) {
            return IoctlFail(EINVAL, what);
        }
        std::vector<uint8_t>& erased = scratch;
        // The image of one erased block, written once for each block of the request.
        erased.assign(info.erasesize, 0xFF);
        // When the power goes, the first half of the blocks are erased and the next one
        // only in its first half.
        const uint64_t cutAt = start + length / info.erasesize / 2 * info.erasesize;
        for (uint64_t at = start; at < start + length; at += info.erasesize) {
            const uint64_t block = at / info.erasesize;
            // Blocks are handled in order, so those before a bad or failing one are already erased
            // when the error is returned.
            if (faults.badBlocks.count(block) != 0) {
                return IoctlFail(EIO, std::string(what) + " (bad block " + std::to_string(block) + ")");
            }
            if (faults.eraseFail.count(block) != 0) {
                return IoctlFail(EIO, std::string(what) + " (erase fails on block " + std::to_string(block) + ")");
            }
            bool stuckHere = false;
            for (const auto& [offset, mask] : faults.stuck) {
                if (offset >= at && offset < at + info.erasesize) {
                    // A mask of 0x05 turns the erased 0xFF into 0xFA. The erase still succeeds, so
                    // only reading the block back shows the stuck bits.
                    erased[static_cast<size_t>(offset - at)] &= static_cast<uint8_t>(~mask);
                    stuckHere = true;
                }
            }
            // For 3 blocks, 3 / 2 is 1: the first is erased, half of the second is, and the third
            // is untouched. For a single block the cut falls in that block.
            if (powerGoes && at == cutAt) {
                RawWrite(at, erased.data(), info.erasesize / 2);
                PowerOff();
            }
            if (!RawWrite(at, erased.data(), info.erasesize)) {
                return IoctlFail(EIO, what);
            }
            // The image is shared by the blocks of the request. Without the refill the next block
            // would get this block's stuck bits as well.
            if (stuckHere) {
                std::fill(erased.begin(), erased.end(), 0xFF);
            }
        }
        Record(std::string(what) + " -> ok");
        return 0;
    }

    // Only answers the request: no lock state is kept, and Write and Erase do not ask whether the
    // blocks were unlocked. The range is checked first, then the fault, then the flash type, which
    // decides the errno when several apply.
    int Unlock(const erase_info_user* request) {
        char what[80];
        std::snprintf(what, sizeof what, "MEMUNLOCK 0x%08x+0x%x", request->start, request->length);
        if (static_cast<uint64_t>(request->start) + request->length > info.size) {
            return IoctlFail(EINVAL, what);
        }
        if (faults.unlockErrno != 0) {
            return IoctlFail(faults.unlockErrno, what);
        }
        if (!IsNor()) {
            return IoctlFail(EOPNOTSUPP, what);
        }
        Record(std::string(what) + " -> ok");
        return 0;
    }

    // Returns 1 for a bad block, 0 for a good one and -1 with errno on failure, so callers must
    // not treat every nonzero answer as bad.
    int BadBlockQuery(const loff_t* offset) {
        char what[80];
        std::snprintf(what, sizeof what, "MEMGETBADBLOCK 0x%08llx", static_cast<unsigned long long>(*offset));
        if (faults.badBlockQueryErrno != 0) {
            return IoctlFail(faults.badBlockQueryErrno, what);
        }
        // The sign is tested before the cast, which would turn a negative offset into a huge one.
        if (*offset < 0 || static_cast<uint64_t>(*offset) >= info.size) {
            return IoctlFail(EINVAL, what);
        }
        // Only a bad block is recorded: a good answer for every block of every erase would
        // make the record the largest part of the simulated flash work.
        if (!BlockIsBad(static_cast<uint64_t>(*offset))) {
            return 0;
        }
        Record(std::string(what) + " -> 1");
        return 1;
    }

    // The request number alone decides how argument is read, so the caller must pass the structure
    // that belongs to it. Only MEMERASE counts as a flash request for the power cut.
    int Ioctl(unsigned long request, void* argument) override {
        switch (request) {
        case MEMGETINFO:
            std::memcpy(argument, &info, sizeof info);
            Record("MEMGETINFO -> ok");
            return 0;
        case MEMERASE:
            return Erase(static_cast<const erase_info_user*>(argument));
        case MEMUNLOCK:
            return Unlock(static_cast<const erase_info_user*>(argument));
        case MEMGETBADBLOCK:
            return BadBlockQuery(static_cast<const loff_t*>(argument));
        default: {
            char what[48];
            std::snprintf(what, sizeof what, "ioctl %#lx", request);
            return IoctlFail(ENOTTY, what);
        }
        }
    }

    // Replaces the file type and keeps the permission bits. Linux gives MTD character devices
    // major 90 and two minors per device, the even one being the writable node, so mtd6 becomes
    // 90:12.
    void AdjustStat(struct stat* status) override {
        status->st_mode = (status->st_mode & ~static_cast<mode_t>(S_IFMT)) | S_IFCHR;
        status->st_rdev = makedev(90, index * 2);
        status->st_size = 0;
    }
};

// Reads, writes and seeks go straight to the backing file; only the set request and the file type
// are simulated.
class NvramNode : public Handle {
public:
    // The caller's descriptor. It is not in owned, so deleting the handle leaves it open.
    int fd = -1;
    Faults faults;

    ssize_t Read(void* buffer, size_t length) override { return read(fd, buffer, length); }
    ssize_t Write(const void* buffer, size_t length) override { return write(fd, buffer, length); }
    off_t Lseek(off_t offset, int whence) override { return lseek(fd, offset, whence); }
    int Ioctl(unsigned long request, void* argument) override {
        if (request != HAL_NVRAM_IOC_SET) {
            errno = ENOTTY;
            return -1;
        }
        const NVRAM_ITEM_S* item = static_cast<const NVRAM_ITEM_S*>(argument);
        // strnlen bounds the text by its array, so a key or value that fills the array without a
        // NUL is still read correctly.
        std::string key(item->szKey, strnlen(item->szKey, sizeof item->szKey));
        std::string value(item->szValue, strnlen(item->szValue, sizeof item->szValue));
        // A refused set goes to events.log only; nvram.log receives just the sets that succeeded.
        if (faults.nvramSetErrno != 0) {
            (void)SYS_AppendLine(SYS_Path("/sim/events.log"),
                       "nvram set " + key + "=" + value + " -> " + ErrnoToName(faults.nvramSetErrno));
            errno = faults.nvramSetErrno;
            return -1;
        }
        (void)SYS_AppendLine(SYS_Path("/sim/nvram.log"), key + "=" + value);
        (void)SYS_AppendLine(SYS_Path("/sim/events.log"), "nvram set " + key + "=" + value);
        return 0;
    }
    void AdjustStat(struct stat* status) override {
        status->st_mode = (status->st_mode & ~static_cast<mode_t>(S_IFMT)) | S_IFCHR;
        status->st_size = 0;
    }
};

// Held for the whole of a request, not only for the lookup, because it also protects the handle's
// position and buffer and keeps Detach from deleting a handle in use.
std::mutex g_lock;
std::map<int, std::unique_ptr<Handle>> g_handles;

// An unknown or empty word gives MTD_ABSENT. Such a node is neither NAND nor NOR, so its writes
// are stored as given, without the erased-page check or the bit merge.
uint8_t TypeFromName(const std::string& name) {
    if (name == "nor") {
        return MTD_NORFLASH;
    }
    if (name == "nand") {
        return MTD_NANDFLASH;
    }
    if (name == "mlc-nand") {
        return MTD_MLCNANDFLASH;
    }
    if (name == "ram") {
        return MTD_RAM;
    }
    if (name == "rom") {
        return MTD_ROM;
    }
    if (name == "dataflash") {
        return MTD_DATAFLASH;
    }
    return MTD_ABSENT;
}

// "dev/mtd6" -> 6, for a path inside the device root; -1 for anything else.
int NodeIndex(const std::string& relative) {
    static constexpr char kPrefix[] = "dev/mtd";
    // sizeof counts the NUL, so it is 8 for a prefix of 7 characters. Lengths 8 to 10 pass, which
    // means one to three digits: mtd999 is accepted and mtd1000 is not.
    if (relative.rfind(kPrefix, 0) != 0 || relative.size() == sizeof kPrefix - 1 ||
        relative.size() > sizeof kPrefix + 2) {
        return -1;
    }
    int index = 0;
    for (size_t i = sizeof kPrefix - 1; i < relative.size(); ++i) {
        if (relative[i] < '0' || relative[i] > '9') {
            return -1;
        }
        index = index * 10 + (relative[i] - '0');
    }
    return index;
}

// Both paths are resolved through symbolic links first, so what counts is where the file really
// is. An empty result means outside the root or not resolvable.
std::string RelativeToRoot(const std::string& path) {
    std::error_code error;
    fs::path root = fs::canonical(SYS_Root(), error);
    if (error) {
        return {};
    }
    fs::path real = fs::canonical(path, error);
    if (error) {
        return {};
    }
    // The added slash keeps a sibling such as /tmp/dev2 from matching a root of /tmp/dev.
    std::string rootText = root.string() + "/";
    std::string realText = real.string();
    if (realText.rfind(rootText, 0) != 0) {
        return {};
    }
    return realText.substr(rootText.size());
}

// Requests on the whole chip reach the partitions' blocks too: the faults set on a
// partition (its own block numbers) apply there, moved to the chip's blocks.
void AddSliceFaults(const fs::path& faultFile, const fs::path& sliceSys, uint64_t sliceOffset, uint64_t chipErase,
                    Faults* chip) {
    uint64_t sliceErase = 0;
    if (!ReadNumber(sliceSys / "erasesize", &sliceErase) || sliceErase == 0 || chipErase == 0) {
        return;
    }
    const Faults slice = ReadFaults(faultFile);
    auto move = [&](const std::set<uint64_t>& from, std::set<uint64_t>* to) {
        for (uint64_t block : from) {
            // With a slice at 0x100000 and slice blocks of 0x20000, block 1 starts at 0x120000. On
            // a chip with 0x10000-byte blocks it becomes blocks 18 and 19.
            const uint64_t first = sliceOffset + block * sliceErase;
            for (uint64_t at = first; at < first + sliceErase; at += chipErase) {
                to->insert(at / chipErase);
            }
        }
    };
    // Only faults tied to a place are moved. The slice's errno faults for seek, unlock and
    // bad-block queries stay with the slice.
    move(slice.badBlocks, &chip->badBlocks);
    move(slice.eraseFail, &chip->eraseFail);
    move(slice.readFail, &chip->readFail);
    move(slice.writeFail, &chip->writeFail);
    for (const auto& [offset, mask] : slice.stuck) {
        chip->stuck.emplace_back(sliceOffset + offset, mask);
    }
}

// The chip node's extents: each slice's range lives in the slice's file (and its faults
// count for the chip), the rest in the chip's own file.
void MapChipExtents(const fs::path& root, int fd, int flags, FlashNode* node) {
    const uint64_t size = node->info.size;
    std::vector<std::pair<uint64_t, fs::path>> slices;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "sys/class/mtd", error)) {
        uint64_t offset = 0;
        const std::string other = entry.path().filename().string();
        // An offset file is what marks an entry as a slice; entries without one are ignored.
        if (other != node->name && ReadNumber(entry.path() / "offset", &offset)) {
            slices.emplace_back(offset, root / "dev" / other);
        }
    }
    // Directory order is arbitrary, and the walk below needs ascending offsets to find the gaps.
    std::sort(slices.begin(), slices.end());
    uint64_t at = 0;
    // at is the end of the range mapped so far. On a 0x400000-byte chip with one slice of 0x80000
    // at 0x100000, the extents start at 0, 0x100000 and 0x180000, and the first and last lie in
    // the chip's own file.
    for (const auto& [offset, path] : slices) {
        uint64_t sliceSize = 0;
        // A slice that starts inside the one before it, or beyond the chip, is dropped, so that
        // extents never overlap.
        if (!ReadNumber(root / "sys/class/mtd" / path.filename() / "size", &sliceSize) || offset < at ||
            offset >= size) {
            continue;
        }
        // Only the access mode is taken over from the caller's flags, so others such as O_TRUNC
        // cannot reach the slice's file. If the open fails, at does not move and the range falls
        // to the chip's own file.
        int sliceFd = open(path.c_str(), (flags & O_ACCMODE) | O_CLOEXEC);
        if (sliceFd < 0) {
            continue;
        }
        node->owned.push_back(sliceFd);
        AddSliceFaults(root / "sim/faults" / path.filename(), root / "sys/class/mtd" / path.filename(), offset,
                       node->info.erasesize, &node->faults);
        if (offset > at) {
            node->extents.push_back({at, offset - at, fd, at});
        }
        uint64_t length = std::min(sliceSize, size - offset);
        node->extents.push_back({offset, length, sliceFd, 0});
        at = offset + length;
    }
    if (at < size) {
        node->extents.push_back({at, size - at, fd, at});
    }
}

// Returns 1 with the handle in *out, or -1 with errno set to ENODEV when the node's description is
// incomplete or out of range.
int BuildFlashNode(int fd, unsigned index, int flags, std::unique_ptr<Handle>* out) {
    const fs::path root = SYS_Root();
    const std::string name = "mtd" + std::to_string(index);
    const fs::path sys = root / "sys/class/mtd" / name;
    uint64_t size = 0;
    uint64_t erasesize = 0;
    uint64_t writesize = 0;
    // The sizes go into 32-bit fields of mtd_info_user, so a size of 0x100000000 is refused. An
    // erase size of 0 is refused because block numbers are found by dividing by it.
    if (!ReadNumber(sys / "size", &size) || !ReadNumber(sys / "erasesize", &erasesize) ||
        !ReadNumber(sys / "writesize", &writesize) || size > UINT32_MAX || erasesize == 0 || erasesize > UINT32_MAX) {
        errno = ENODEV;
        return -1;
    }
    auto node = std::make_unique<FlashNode>();
    node->name = name;
    node->index = index;
    node->accessMode = flags & O_ACCMODE;
    node->info.type = TypeFromName(ReadWord(sys / "type"));
    node->info.flags = node->info.type == MTD_NORFLASH ? MTD_CAP_NORFLASH : MTD_CAP_NANDFLASH;
    node->info.size = static_cast<uint32_t>(size);
    node->info.erasesize = static_cast<uint32_t>(erasesize);
    node->info.writesize = static_cast<uint32_t>(writesize);
    uint64_t oobsize = 0;
    if (!ReadNumber(sys / "oobsize", &oobsize)) {
        oobsize = node->IsNand() ? 64 : 0;
    }
    node->info.oobsize = static_cast<uint32_t>(oobsize);
    // Read once, so later edits to the fault file affect only descriptors attached afterwards.
    // This must come before MapChipExtents, which adds the slices' faults to the same object.
    node->faults = ReadFaults(root / "sim/faults" / name);
    uint64_t ownOffset = 0;
    if (ReadNumber(sys / "offset", &ownOffset)) {
        // A slice of the chip keeps its bytes in its own file.
        node->extents.push_back({0, size, fd, 0});
    } else {
        MapChipExtents(root, fd, flags, node.get());
    }
    *out = std::move(node);
    return 1;
}

// The caller must hold g_lock, and may use the pointer only while holding it.
Handle* Find(int fd) {
    auto it = g_handles.find(fd);
    return it == g_handles.end() ? nullptr : it->second.get();
}

}  // namespace

// Returns 1 when the descriptor is now simulated, 0 when it is to be used as a plain file, and -1
// with errno when the node exists but cannot be built. The descriptor stays the caller's to close
// in each case.
int Attach(int fd, const std::string& path, int flags) {
    if (!SYS_HasRoot()) {
        return 0;
    }
    const std::string relative = RelativeToRoot(path);
    if (relative.empty()) {
        return 0;
    }
    std::unique_ptr<Handle> handle;
    if (relative == "dev/hal_nvram") {
        auto nvram = std::make_unique<NvramNode>();
        nvram->fd = fd;
        nvram->faults = ReadFaults(fs::path(SYS_Root()) / "sim/faults/hal_nvram");
        handle = std::move(nvram);
    } else {
        int index = NodeIndex(relative);
        if (index < 0 || !fs::exists(fs::path(SYS_Root()) / "sys/class/mtd" / ("mtd" + std::to_string(index)))) {
            return 0;
        }
        // The device's nodes are regular files: a directory, a FIFO or anything else there
        // answers as it would on the recorder (MEMGETINFO refused with ENOTTY).
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            return 0;
        }
        if (BuildFlashNode(fd, static_cast<unsigned>(index), flags, &handle) < 0) {
            return -1;
        }
    }
    std::lock_guard<std::mutex> guard(g_lock);
    // Replaces any handle left under the same number. The new one was built before the lock was
    // taken, so other requests do not wait for its files to be read.
    g_handles[fd] = std::move(handle);
    return 1;
}

// Deleting the handle closes the slice, log and counter descriptors it opened, but not fd itself.
// An unknown number is ignored.
void Detach(int fd) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_handles.erase(fd);
}

// false means that fd is not simulated and *result is untouched. A simulated read that fails still
// returns true, with -1 in *result and the reason in errno; the functions below follow the same
// rule.
bool Read(int fd, void* buffer, size_t length, ssize_t* result) {
    std::lock_guard<std::mutex> guard(g_lock);
    Handle* handle = Find(fd);
    if (handle == nullptr) {
        return false;
    }
    *result = handle->Read(buffer, length);
    return true;
}

bool Write(int fd, const void* buffer, size_t length, ssize_t* result) {
    std::lock_guard<std::mutex> guard(g_lock);
    Handle* handle = Find(fd);
    if (handle == nullptr) {
        return false;
    }
    *result = handle->Write(buffer, length);
    return true;
}

bool Lseek(int fd, off_t offset, int whence, off_t* result) {
    std::lock_guard<std::mutex> guard(g_lock);
    Handle* handle = Find(fd);
    if (handle == nullptr) {
        return false;
    }
    *result = handle->Lseek(offset, whence);
    return true;
}

bool Ioctl(int fd, unsigned long request, void* argument, int* result) {
    std::lock_guard<std::mutex> guard(g_lock);
    Handle* handle = Find(fd);
    if (handle == nullptr) {
        return false;
    }
    *result = handle->Ioctl(request, argument);
    return true;
}

bool Fstat(int fd, struct stat* status, int* result) {
    std::lock_guard<std::mutex> guard(g_lock);
    Handle* handle = Find(fd);
    if (handle == nullptr) {
        return false;
    }
    *result = fstat(fd, status);
    // On failure fstat has not filled status, so there is nothing to adjust.
    if (*result == 0) {
        handle->AdjustStat(status);
    }
    return true;
}

}  // namespace simdev
