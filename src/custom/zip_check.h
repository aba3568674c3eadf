// The safety check of an OEM custom package before it is unpacked: a pure reader of the
// zip structure (central directory and the local headers it points to), small enough for
// the device and covered by the fuzzing of outside bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum CUSTOM_ZIP_CHECK_E {
    CUSTOM_ZIP_SAFE = 0,     // every entry unpacks below the target directory
    CUSTOM_ZIP_NOT_ZIP = 1,  // no zip structure at all: the unpacker itself rejects it
    CUSTOM_ZIP_REFUSED = 2,  // a zip that must not be unpacked; *reason says why
};

// One entry of an archive as its central directory states it.
struct CUSTOM_ZIP_ENTRY_S {
    std::string name;
    uint32_t size;  // unpacked size in bytes
};

// Judges an archive held in memory. An archive is refused when an entry name is empty,
// absolute, holds a NUL byte, a ".." component (either slash counts as a separator) or an
// empty or "." component (a directory's closing slash aside), when two entries name the
// same file (a file and a directory of one name included: the unpacker would ask whether
// to replace it), when an entry is a symbolic link (unix mode in the external
// attributes), when the structure is inconsistent (a local header that names another file
// or gives another size than the central directory, bytes between the entries that a
// streaming unpacker would read as entries of their own, bytes after the end record), or
// when it uses zip64 or several disks. A safe archive's entries go to *entries when given.
CUSTOM_ZIP_CHECK_E CUSTOM_CheckZipBytes(const uint8_t* data, size_t size, std::string* reason,
                                 std::vector<CUSTOM_ZIP_ENTRY_S>* entries = nullptr);

// The same for a file (mapped, not copied). A file that cannot be read is refused.
CUSTOM_ZIP_CHECK_E CUSTOM_CheckZipFile(const char* path, std::string* reason, std::vector<CUSTOM_ZIP_ENTRY_S>* entries = nullptr);

// The device's rules for an OEM custom package, over its bytes: the check above, and every
// entry under oem/, the one folder the update takes from it (*reason: "an entry outside
// oem/: NAME"). Whether /tmp has room for the entries is the caller's to judge.
CUSTOM_ZIP_CHECK_E CUSTOM_CheckCustomBytes(const uint8_t* data, size_t size, std::string* reason,
                                    std::vector<CUSTOM_ZIP_ENTRY_S>* entries = nullptr);
CUSTOM_ZIP_CHECK_E CUSTOM_CheckCustomFile(const char* path, std::string* reason, std::vector<CUSTOM_ZIP_ENTRY_S>* entries = nullptr);
