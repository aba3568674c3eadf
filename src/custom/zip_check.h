// The safety check of an OEM custom package before it is unpacked: a pure reader of the
// zip structure (central directory and the local headers it points to), small enough for
// the device and covered by the fuzzing of outside bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum ZIP_CHECK_E {
    ZIP_CHECK_SAFE = 0,     // every entry unpacks below the target directory
    ZIP_CHECK_NOT_ZIP = 1,  // no zip structure at all: the unpacker itself rejects it
    ZIP_CHECK_REFUSED = 2,  // a zip that must not be unpacked; *reason says why
};

// Judges an archive held in memory. An archive is refused when an entry name is empty,
// absolute, holds a NUL byte or a ".." component (either slash counts as a separator),
// when an entry is a symbolic link (unix mode in the external attributes), when the
// structure is inconsistent (a local header that names another file or gives another
// size than the central directory, bytes between the entries that a streaming unpacker
// would read as entries of their own), or when it uses zip64 or several disks.
ZIP_CHECK_E FUNC_CheckZipBytes(const uint8_t* data, size_t size, std::string* reason);

// The same for a file (mapped, not copied). A file that cannot be read is refused.
ZIP_CHECK_E FUNC_CheckZipFile(const char* path, std::string* reason);
