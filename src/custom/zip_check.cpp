#include "custom/zip_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kFlagDescriptor = 0x0008;  // sizes and CRC follow the data
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymlink = 0120000;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct Entry {
    std::string_view name;
    uint16_t flags;
    uint32_t compressedSize;
    uint32_t size;
    uint64_t localOffset;
};

// Why a name would put its file outside the directory it is unpacked into, or "".
const char* NameProblem(std::string_view name) {
    if (name.empty()) {
        return "an entry without a name";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "a name holding a NUL byte";
    }
    if (name.front() == '/' || name.front() == '\\') {
        return "an absolute name";
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view component = name.substr(start, end - start);
        if (component == "..") {
            return "a name with a \"..\" component";
        }
        // "a//b" and "a/./b" are "a/b" once unpacked: one file under two names. Only a
        // directory's closing slash leaves an empty component, the last one.
        if (component == "." || (component.empty() && end != name.size())) {
            return "a name with an empty or \".\" component";
        }
        start = end + 1;
    }
    return "";
}

// A name that two entries give once unpacked (a directory's closing slash aside), or "".
std::string NameGivenTwice(const std::vector<Entry>& list) {
    std::vector<std::string_view> names;
    names.reserve(list.size());
    for (const Entry& entry : list) {
        std::string_view name = entry.name;
        if (name.size() > 1 && name.back() == '/') {
            name.remove_suffix(1);
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    return twice == names.end() ? std::string() : std::string(*twice);
}

ZIP_CHECK_E Refuse(std::string* reason, const std::string& why) {
    *reason = why;
    return ZIP_CHECK_REFUSED;
}

// The end record: the last signature in the archive's tail, as unpackers look for it.
bool FindEndRecord(const uint8_t* data, size_t size, size_t* at) {
    if (size < kEndRecordSize) {
        return false;
    }
    const size_t lowest = size - kEndRecordSize > kMaxComment ? size - kEndRecordSize - kMaxComment : 0;
    for (size_t pos = size - kEndRecordSize + 1; pos-- > lowest;) {
        if (Le32(data + pos) == kEndSignature) {
            *at = pos;
            return true;
        }
    }
    return false;
}

}  // namespace

ZIP_CHECK_E FUNC_CheckZipBytes(const uint8_t* data, size_t size, std::string* reason,
                               std::vector<ZIP_ENTRY_S>* listed) {
    reason->clear();
    size_t end = 0;
    if (!FindEndRecord(data, size, &end)) {
        if (size >= 4 && Le32(data) == kLocalSignature) {
            // A streaming unpacker would still read the entries: look at none of them unchecked.
            return Refuse(reason, "no central directory");
        }
        *reason = "not a zip archive";
        return ZIP_CHECK_NOT_ZIP;
    }
    const uint8_t* record = data + end;
    if (end + kEndRecordSize + Le16(record + 20) != size) {
        return Refuse(reason, "a damaged end record");
    }
    const uint16_t disk = Le16(record + 4);
    const uint16_t centralDisk = Le16(record + 6);
    const uint16_t entriesHere = Le16(record + 8);
    const uint16_t entries = Le16(record + 10);
    const uint32_t centralSize = Le32(record + 12);
    const uint32_t centralOffset = Le32(record + 16);
    if (disk != 0 || centralDisk != 0 || entriesHere != entries) {
        return Refuse(reason, "an archive spread over several disks");
    }
    if (entries == 0xFFFF || centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF) {
        return Refuse(reason, "a zip64 archive");
    }
    if (end >= kZip64LocatorSize && Le32(data + end - kZip64LocatorSize) == kZip64LocatorSignature) {
        return Refuse(reason, "a zip64 archive");
    }
    if (static_cast<uint64_t>(centralOffset) + centralSize != end) {
        return Refuse(reason, "the central directory is not where the end record says");
    }

    std::vector<Entry> list;
    list.reserve(entries);
    size_t at = centralOffset;
    for (uint32_t i = 0; i < entries; ++i) {
        if (end - at < kCentralHeaderSize || Le32(data + at) != kCentralSignature) {
            return Refuse(reason, "a damaged central directory");
        }
        const uint8_t* header = data + at;
        const size_t nameLength = Le16(header + 28);
        const size_t total = kCentralHeaderSize + nameLength + Le16(header + 30) + Le16(header + 32);
        if (end - at < total) {
            return Refuse(reason, "a damaged central directory");
        }
        Entry entry{std::string_view(reinterpret_cast<const char*>(header + kCentralHeaderSize), nameLength),
                    Le16(header + 8), Le32(header + 20), Le32(header + 24), Le32(header + 42)};
        const std::string shown(entry.name.substr(0, entry.name.find('\0')));
        if (const char* problem = NameProblem(entry.name); *problem != '\0') {
            return Refuse(reason, std::string(problem) + ": " + shown);
        }
        if (((Le32(header + 38) >> 16) & kUnixTypeMask) == kUnixSymlink) {
            return Refuse(reason, "a symbolic link: " + shown);
        }
        if (entry.compressedSize == 0xFFFFFFFF || Le32(header + 24) == 0xFFFFFFFF ||
            entry.localOffset == 0xFFFFFFFF || Le16(header + 34) != 0) {
            return Refuse(reason, "a zip64 or multi-disk entry: " + shown);
        }
        list.push_back(entry);
        at += total;
    }
    if (at != end) {
        return Refuse(reason, "bytes after the last central directory entry");
    }
    if (const std::string twice = NameGivenTwice(list); !twice.empty()) {
        return Refuse(reason, "a name that appears twice: " + twice);
    }

    // The entries must lie one after the other from the start to the central directory, each
    // local header agreeing with its central one: an unpacker that reads the local headers in
    // sequence then sees exactly the names checked above.
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.localOffset < b.localOffset; });
    uint64_t next = 0;
    for (const Entry& entry : list) {
        const std::string shown(entry.name.substr(0, entry.name.find('\0')));
        if (entry.localOffset != next) {
            return Refuse(reason, "bytes between the entries before " + shown);
        }
        if (centralOffset - entry.localOffset < kLocalHeaderSize ||
            Le32(data + entry.localOffset) != kLocalSignature) {
            return Refuse(reason, "a missing local header for " + shown);
        }
        const uint8_t* local = data + entry.localOffset;
        const size_t nameLength = Le16(local + 26);
        const uint64_t dataStart = entry.localOffset + kLocalHeaderSize + nameLength + Le16(local + 28);
        if (dataStart > centralOffset || nameLength != entry.name.size() ||
            std::memcmp(local + kLocalHeaderSize, entry.name.data(), nameLength) != 0) {
            return Refuse(reason, "a local header that names another file than " + shown);
        }
        // A reader going by the local header alone must find the same end of the data: both
        // headers agree on whether a data descriptor follows it.
        if (((Le16(local + 6) ^ entry.flags) & kFlagDescriptor) != 0 ||
            (!(entry.flags & kFlagDescriptor) && Le32(local + 18) != entry.compressedSize)) {
            return Refuse(reason, "a local header that gives another size for " + shown);
        }
        next = dataStart + entry.compressedSize;
        if (entry.flags & kFlagDescriptor) {
            // CRC, compressed and uncompressed size, optionally behind a signature.
            const bool signature = next + 4 <= centralOffset && Le32(data + next) == kDescriptorSignature;
            next += signature ? 16 : 12;
        }
        if (next > centralOffset) {
            return Refuse(reason, "an entry that runs into the central directory: " + shown);
        }
    }
    if (next != centralOffset) {
        return Refuse(reason, "bytes between the last entry and the central directory");
    }
    if (listed != nullptr) {
        listed->clear();
        for (const Entry& entry : list) {
            listed->push_back({std::string(entry.name), entry.size});
        }
    }
    return ZIP_CHECK_SAFE;
}

ZIP_CHECK_E FUNC_CheckZipFile(const char* path, std::string* reason, std::vector<ZIP_ENTRY_S>* entries) {
    UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file || fstat(file.get(), &info) != 0) {
        return Refuse(reason, std::string("cannot read the archive: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Refuse(reason, "the archive is not a regular file");
    }
    const size_t size = static_cast<size_t>(info.st_size);
    if (size == 0) {
        static const uint8_t kNothing[1] = {0};
        return FUNC_CheckZipBytes(kNothing, 0, reason, entries);
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (map == MAP_FAILED) {
        return Refuse(reason, std::string("cannot map the archive: ") + std::strerror(errno));
    }
    ZIP_CHECK_E verdict = FUNC_CheckZipBytes(static_cast<const uint8_t*>(map), size, reason, entries);
    munmap(map, size);
    return verdict;
}
