// The safety check of an OEM custom package's zip archive. An archive it accepts must be
// one that no unpacker can unpack outside its directory: an independent walk over the
// central directory and, in file order, over the local headers (as a streaming unpacker
// reads them) must see the same names, none empty, absolute, with a ".." component or a
// NUL byte, none given twice, and no symbolic link. The file form judges a file like the bytes.
// Input: the archive.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "custom/zip_check.h"
#include "support/fuzz_support.h"

namespace {

uint32_t Get(const uint8_t* data, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | data[at + static_cast<size_t>(i)];
    }
    return value;
}

bool Unsafe(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name[0] == '/' || name[0] == '\\') {
        return true;
    }
    std::string component;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (component == "..") {
                return true;
            }
            component.clear();
        } else {
            component.push_back(name[i]);
        }
    }
    return false;
}

struct Central {
    std::string name;
    uint32_t mode;
    uint32_t offset;
};

// The accepted archive as an unpacker sees it; aborts with a message when a rule is broken.
void CheckAccepted(const uint8_t* data, size_t size) {
    // The end record sits at the very end (its comment runs to the end of the file).
    size_t end = SIZE_MAX;
    for (size_t pos = size - 22 + 1; pos-- > 0;) {
        if (Get(data, pos, 4) == 0x06054b50U && pos + 22 + Get(data, pos + 20, 2) == size) {
            end = pos;
            break;
        }
    }
    FUZZ_CHECK(end != SIZE_MAX, "accepted without an end record");
    const uint32_t entries = Get(data, end + 10, 2);
    const uint32_t centralOffset = Get(data, end + 16, 4);
    std::vector<Central> central;
    size_t at = centralOffset;
    for (uint32_t i = 0; i < entries; ++i) {
        FUZZ_CHECK(at + 46 <= end && Get(data, at, 4) == 0x02014b50U, "accepted a damaged central directory");
        const size_t nameLength = Get(data, at + 28, 2);
        FUZZ_CHECK(at + 46 + nameLength <= end, "accepted a name past the directory");
        central.push_back({std::string(reinterpret_cast<const char*>(data + at + 46), nameLength),
                           Get(data, at + 38, 4) >> 16, Get(data, at + 42, 4)});
        at += 46 + nameLength + Get(data, at + 30, 2) + Get(data, at + 32, 2);
    }
    std::set<std::string> unpacked;  // the files the names become: one name each
    for (const Central& entry : central) {
        std::string file = entry.name;
        if (file.size() > 1 && file.back() == '/') {
            file.pop_back();
        }
        FUZZ_CHECK(unpacked.insert(file).second, "accepted the name " + FUZZ_Show(entry.name) + " twice");
    }
    for (const Central& entry : central) {
        FUZZ_CHECK(!Unsafe(entry.name), "accepted the name " + FUZZ_Show(entry.name));
        FUZZ_CHECK((entry.mode & 0170000U) != 0120000U, "accepted the symbolic link " + FUZZ_Show(entry.name));
    }
    // The local headers read one after the other from the start up to the directory.
    size_t local = 0;
    std::vector<std::string> streamed;
    while (local < centralOffset) {
        FUZZ_CHECK(local + 30 <= centralOffset && Get(data, local, 4) == 0x04034b50U,
                   "a streaming unpacker meets no local header at " + std::to_string(local));
        const uint32_t flags = Get(data, local + 6, 2);
        const size_t nameLength = Get(data, local + 26, 2);
        const size_t extra = Get(data, local + 28, 2);
        FUZZ_CHECK(local + 30 + nameLength <= centralOffset, "a local name past the directory");
        const std::string name(reinterpret_cast<const char*>(data + local + 30), nameLength);
        FUZZ_CHECK(!Unsafe(name), "a streaming unpacker meets the name " + FUZZ_Show(name));
        streamed.push_back(name);
        uint32_t compressed = Get(data, local + 18, 4);
        size_t next = local + 30 + nameLength + extra;
        if ((flags & 8U) != 0) {
            // The local header defers the sizes to a data descriptor: the central entry for
            // this offset gives the compressed size.
            for (size_t c = centralOffset, i = 0; i < central.size(); ++i) {
                if (Get(data, c + 42, 4) == local) {
                    compressed = Get(data, c + 20, 4);
                }
                c += 46 + Get(data, c + 28, 2) + Get(data, c + 30, 2) + Get(data, c + 32, 2);
            }
            next += compressed;
            next += (next + 4 <= centralOffset && Get(data, next, 4) == 0x08074b50U) ? 16 : 12;
        } else {
            next += compressed;
        }
        FUZZ_CHECK(next <= centralOffset, "an entry runs into the directory");
        local = next;
    }
    FUZZ_CHECK(streamed.size() == central.size(), "the local headers hold " + std::to_string(streamed.size()) +
                                                      " entries, the directory " + std::to_string(central.size()));
    for (const Central& entry : central) {
        bool found = false;
        for (const std::string& name : streamed) {
            found = found || name == entry.name;
        }
        FUZZ_CHECK(found, "no local header names " + FUZZ_Show(entry.name));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so a read past the end is seen by the address sanitizer.
    std::vector<uint8_t> copy(data, data + size);
    std::string reason;
    const CUSTOM_ZIP_CHECK_E verdict = CUSTOM_CheckZipBytes(copy.data(), copy.size(), &reason);
    FUZZ_CHECK(verdict == CUSTOM_ZIP_SAFE || verdict == CUSTOM_ZIP_NOT_ZIP || verdict == CUSTOM_ZIP_REFUSED,
               "verdict " + std::to_string(verdict));
    FUZZ_CHECK((verdict == CUSTOM_ZIP_SAFE) == reason.empty(), "reason " + FUZZ_Show(reason));
    if (verdict == CUSTOM_ZIP_SAFE) {
        CheckAccepted(copy.data(), copy.size());
    }
    const std::string path = FUZZ_ScratchDir() + "/custom.zip";
    FUZZ_WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
    std::string fileReason;
    FUZZ_CHECK(CUSTOM_CheckZipFile(path.c_str(), &fileReason) == verdict && fileReason == reason,
               "the file is judged otherwise: " + FUZZ_Show(fileReason));
    return 0;
}
