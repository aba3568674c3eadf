#include "custom/zip_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/sys_map.h"
#include "platform/sys_mtd.h"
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

CUSTOM_ZIP_CHECK_E Refuse(std::string* reason, const std::string& why) {
    *reason = why;
    return CUSTOM_ZIP_REFUSED;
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

// What the steps of the check know of the archive; each step answers "" when it found
// nothing wrong, or why the archive is refused.
struct Archive {
    Archive(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}

    const uint8_t* data;
    size_t size;
    size_t end = 0;  // the end record
    uint16_t entries = 0;
    uint32_t centralOffset = 0;
    std::vector<Entry> list;  // from the central directory, then in the order of the data
};

std::string Shown(const Entry& entry) { return std::string(entry.name.substr(0, entry.name.find('\0'))); }

std::string CheckEndRecord(Archive& archive) {
    const uint8_t* record = archive.data + archive.end;
    if (archive.end + kEndRecordSize + Le16(record + 20) != archive.size) {
        return "a damaged end record";
    }
    const uint16_t disk = Le16(record + 4);
    const uint16_t centralDisk = Le16(record + 6);
    const uint16_t entriesHere = Le16(record + 8);
    archive.entries = Le16(record + 10);
    const uint32_t centralSize = Le32(record + 12);
    archive.centralOffset = Le32(record + 16);
    if (disk != 0 || centralDisk != 0 || entriesHere != archive.entries) {
        return "an archive spread over several disks";
    }
    if (archive.entries == 0xFFFF || centralSize == 0xFFFFFFFF || archive.centralOffset == 0xFFFFFFFF) {
        return "a zip64 archive";
    }
    if (archive.end >= kZip64LocatorSize &&
        Le32(archive.data + archive.end - kZip64LocatorSize) == kZip64LocatorSignature) {
        return "a zip64 archive";
    }
    if (static_cast<uint64_t>(archive.centralOffset) + centralSize != archive.end) {
        return "the central directory is not where the end record says";
    }
    return "";
}

// One central header at offset at: why it is refused, or "" with the entry and its length.
std::string ReadCentralHeader(const Archive& archive, size_t at, Entry* entry, size_t* total) {
    const size_t end = archive.end;
    if (end - at < kCentralHeaderSize || Le32(archive.data + at) != kCentralSignature) {
        return "a damaged central directory";
    }
    const uint8_t* header = archive.data + at;
    const size_t nameLength = Le16(header + 28);
    *total = kCentralHeaderSize + nameLength + Le16(header + 30) + Le16(header + 32);
    if (end - at < *total) {
        return "a damaged central directory";
    }
    *entry = Entry{std::string_view(reinterpret_cast<const char*>(header + kCentralHeaderSize), nameLength),
                   Le16(header + 8), Le32(header + 20), Le32(header + 24), Le32(header + 42)};
    if (const char* problem = NameProblem(entry->name); *problem != '\0') {
        return std::string(problem) + ": " + Shown(*entry);
    }
    if (((Le32(header + 38) >> 16) & kUnixTypeMask) == kUnixSymlink) {
        return "a symbolic link: " + Shown(*entry);
    }
    if (entry->compressedSize == 0xFFFFFFFF || Le32(header + 24) == 0xFFFFFFFF || entry->localOffset == 0xFFFFFFFF ||
        Le16(header + 34) != 0) {
        return "a zip64 or multi-disk entry: " + Shown(*entry);
    }
    return "";
}

std::string ReadCentralDirectory(Archive& archive) {
    archive.list.reserve(archive.entries);
    size_t at = archive.centralOffset;
    for (uint32_t i = 0; i < archive.entries; ++i) {
        Entry entry{};
        size_t total = 0;
        if (std::string why = ReadCentralHeader(archive, at, &entry, &total); !why.empty()) {
            return why;
        }
        archive.list.push_back(entry);
        at += total;
    }
    if (at != archive.end) {
        return "bytes after the last central directory entry";
    }
    if (const std::string twice = NameGivenTwice(archive.list); !twice.empty()) {
        return "a name that appears twice: " + twice;
    }
    return "";
}

// The entry's local header agrees with its central one; *next is where the following entry
// must start.
std::string CheckLocalHeader(const Archive& archive, const Entry& entry, uint64_t* next) {
    const uint32_t centralOffset = archive.centralOffset;
    if (entry.localOffset != *next) {
        return "bytes between the entries before " + Shown(entry);
    }
    if (centralOffset - entry.localOffset < kLocalHeaderSize || Le32(archive.data + entry.localOffset) != kLocalSignature) {
        return "a missing local header for " + Shown(entry);
    }
    const uint8_t* local = archive.data + entry.localOffset;
    const size_t nameLength = Le16(local + 26);
    const uint64_t dataStart = entry.localOffset + kLocalHeaderSize + nameLength + Le16(local + 28);
    if (dataStart > centralOffset || nameLength != entry.name.size() ||
        std::memcmp(local + kLocalHeaderSize, entry.name.data(), nameLength) != 0) {
        return "a local header that names another file than " + Shown(entry);
    }
    // A reader going by the local header alone must find the same end of the data: both
    // headers agree on whether a data descriptor follows it.
    if (((Le16(local + 6) ^ entry.flags) & kFlagDescriptor) != 0 ||
        (!(entry.flags & kFlagDescriptor) && Le32(local + 18) != entry.compressedSize)) {
        return "a local header that gives another size for " + Shown(entry);
    }
    *next = dataStart + entry.compressedSize;
    if (entry.flags & kFlagDescriptor) {
        // CRC, compressed and uncompressed size, optionally behind a signature.
        const bool signature = *next + 4 <= centralOffset && Le32(archive.data + *next) == kDescriptorSignature;
        *next += signature ? 16 : 12;
    }
    if (*next > centralOffset) {
        return "an entry that runs into the central directory: " + Shown(entry);
    }
    return "";
}

// The entries must lie one after the other from the start to the central directory, each
// local header agreeing with its central one: an unpacker that reads the local headers in
// sequence then sees exactly the names checked above.
std::string CheckLocalHeaders(Archive& archive) {
    std::sort(archive.list.begin(), archive.list.end(),
              [](const Entry& a, const Entry& b) { return a.localOffset < b.localOffset; });
    uint64_t next = 0;
    for (const Entry& entry : archive.list) {
        if (std::string why = CheckLocalHeader(archive, entry, &next); !why.empty()) {
            return why;
        }
    }
    if (next != archive.centralOffset) {
        return "bytes between the last entry and the central directory";
    }
    return "";
}

}  // namespace

CUSTOM_ZIP_CHECK_E CUSTOM_CheckZipBytes(const uint8_t* data, size_t size, std::string* reason,
                                 std::vector<CUSTOM_ZIP_ENTRY_S>* listed) {
    reason->clear();
    Archive archive(data, size);
    if (!FindEndRecord(data, size, &archive.end)) {
        if (size >= 4 && Le32(data) == kLocalSignature) {
            // A streaming unpacker would still read the entries: look at none of them unchecked.
            return Refuse(reason, "no central directory");
        }
        *reason = "not a zip archive";
        return CUSTOM_ZIP_NOT_ZIP;
    }
    for (std::string (*step)(Archive&) : {CheckEndRecord, ReadCentralDirectory, CheckLocalHeaders}) {
        if (std::string why = step(archive); !why.empty()) {
            return Refuse(reason, why);
        }
    }
    if (listed != nullptr) {
        listed->clear();
        for (const Entry& entry : archive.list) {
            listed->push_back({std::string(entry.name), entry.size});
        }
    }
    return CUSTOM_ZIP_SAFE;
}

namespace {

using ZipChecker = CUSTOM_ZIP_CHECK_E (*)(const uint8_t*, size_t, std::string*, std::vector<CUSTOM_ZIP_ENTRY_S>*);

// A file judged by checker over its mapping (not copied). A file that cannot be read is refused.
CUSTOM_ZIP_CHECK_E CheckMapped(const char* path, ZipChecker checker, std::string* reason, std::vector<CUSTOM_ZIP_ENTRY_S>* entries) {
    UniqueFd file(SYS_Open(path, O_RDONLY));
    struct stat info {};
    if (!file || SYS_Fstat(file.get(), &info) != 0) {
        return Refuse(reason, std::string("cannot read the archive: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Refuse(reason, "the archive is not a regular file");
    }
    const size_t size = static_cast<size_t>(info.st_size);
    if (size == 0) {
        static const uint8_t kNothing[1] = {0};
        return checker(kNothing, 0, reason, entries);
    }
    const UniqueMapping map = SYS_MapFile(file.get(), size);
    if (!map) {
        return Refuse(reason, std::string("cannot map the archive: ") + std::strerror(errno));
    }
    return checker(map.data(), size, reason, entries);
}

CUSTOM_ZIP_CHECK_E CheckZip(const uint8_t* data, size_t size, std::string* reason, std::vector<CUSTOM_ZIP_ENTRY_S>* entries) {
    return CUSTOM_CheckZipBytes(data, size, reason, entries);
}

CUSTOM_ZIP_CHECK_E CheckCustom(const uint8_t* data, size_t size, std::string* reason, std::vector<CUSTOM_ZIP_ENTRY_S>* entries) {
    return CUSTOM_CheckCustomBytes(data, size, reason, entries);
}

}  // namespace

CUSTOM_ZIP_CHECK_E CUSTOM_CheckZipFile(const char* path, std::string* reason, std::vector<CUSTOM_ZIP_ENTRY_S>* entries) {
    return CheckMapped(path, CheckZip, reason, entries);
}

CUSTOM_ZIP_CHECK_E CUSTOM_CheckCustomBytes(const uint8_t* data, size_t size, std::string* reason,
                                    std::vector<CUSTOM_ZIP_ENTRY_S>* entries) {
    std::vector<CUSTOM_ZIP_ENTRY_S> found;
    const CUSTOM_ZIP_CHECK_E verdict = CUSTOM_CheckZipBytes(data, size, reason, &found);
    if (verdict != CUSTOM_ZIP_SAFE) {
        return verdict;
    }
    for (const CUSTOM_ZIP_ENTRY_S& entry : found) {
        if (entry.name.rfind("oem/", 0) != 0) {
            return Refuse(reason, "an entry outside oem/: " + entry.name);
        }
    }
    if (entries != nullptr) {
        *entries = std::move(found);
    }
    return CUSTOM_ZIP_SAFE;
}

CUSTOM_ZIP_CHECK_E CUSTOM_CheckCustomFile(const char* path, std::string* reason, std::vector<CUSTOM_ZIP_ENTRY_S>* entries) {
    return CheckMapped(path, CheckCustom, reason, entries);
}
