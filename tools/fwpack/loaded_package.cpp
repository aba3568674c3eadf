/*
 * Loads a whole firmware package into memory, refuses what is no package, decodes the part of the
 * table that lies in the file and counts the checksum. FWPACK_LoadPackage has to succeed before
 * View(), Head() and Boards() are used, since these work on the bytes and entries it stored.
 * Around it stand helpers for reading and writing whole files, choosing a device profile and
 * sorting command words. File, package and word errors come back as false with a text, which a
 * caller can hand to FWPACK_Error to print.
 */
#include "loaded_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "package/crc.h"
#include "platform/sys_number.h"
#include "platform/unique_fd.h"

// Writes to standard error, which keeps messages out of an image or a JSON document on standard
// output. Returning the status lets a caller print and leave in one statement.
int FWPACK_Error(const std::string& message) {
    std::fprintf(stderr, "fwpack: %s\n", message.c_str());
    return FWPACK_FAILED;
}

bool FWPACK_ReadFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd || fstat(fd.get(), &status) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // The buffer is sized from st_size, which tells the length of the content only for a regular
    // file; a pipe or a device is refused.
    if (!S_ISREG(status.st_mode)) {
        *error = path + " is not a regular file";
        return false;
    }
    // An empty file skips the loop and succeeds with no bytes. Bytes appended after fstat are not
    // read.
    data->assign(static_cast<size_t>(status.st_size), 0);
    size_t done = 0;
    while (done < data->size()) {
        const ssize_t n = read(fd.get(), data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        // The file became shorter since fstat. The loop ends and the resize below drops the zero
        // bytes that were never filled.
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    data->resize(done);
    return true;
}

// The caller must keep offset + length within data, as no bound is tested here. A length of 0
// creates an empty file.
bool FWPACK_WriteFile(const std::string& path, const std::vector<uint8_t>& data, size_t offset, size_t length,
                      std::string* error) {
    const bool toStdout = path == "-";
    // Standard output is duplicated so that the close below ends only the copy and the process can
    // go on printing.
    UniqueFd fd(toStdout ? dup(STDOUT_FILENO) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const uint8_t* at = data.data() + offset;
    while (length > 0) {
        const ssize_t n = write(fd.get(), at, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    // Closed by hand because some file systems report a write error only at close, and the
    // destructor of fd could not pass it on.
    if (close(fd.release()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool FWPACK_SelectProfile(const std::string& key, const DEVICE_PROFILE_S** profile) {
    uint64_t value = 0;
    // UINT32_MAX is given as the limit, so the cast loses nothing. A key that does not parse skips
    // the selection.
    return SYS_ParseNumber(key, UINT32_MAX, &value) &&
           UPDATE_SelectDeviceProfileKey(static_cast<uint32_t>(value), profile) == 0;
}

// The view points into bytes and entries without copying them, so it is valid only while this
// object lives and both vectors stay unchanged.
PKG_VIEW_S LoadedPackage::View() const {
    PKG_VIEW_S view;
    view.pHead = bytes.data();
    view.headLength = bytes.size();  // all of it: the records a count leaves out are judged too
    view.ullFileSize = bytes.size();
    view.uiCount = count;
    view.pstEntries = entries.data();
    view.uiEntries = static_cast<uint32_t>(entries.size());
    view.bCrcCounted = bytes.size() >= PKG_CRC_OFFSET;
    view.uiCrcCounted = crcCounted;
    return view;
}

PKG_HEAD_FIELDS_S LoadedPackage::Head() const { return PKG_SplitHead(PKG_HeadText(bytes.data(), bytes.size())); }

// Splits the list at '$' and drops empty pieces. "A$$B" gives A from 0 to 1, nothing at 2, then B
// from 3 to 4; start becomes 5, past the size, and the loop ends.
std::vector<std::string> LoadedPackage::Boards() const {
    const std::string compat(PKG_CompatText(bytes.data(), bytes.size()));
    std::vector<std::string> boards;
    for (size_t start = 0; start <= compat.size();) {
        const size_t end = std::min(compat.find('$', start), compat.size());
        if (end > start) {
            boards.push_back(compat.substr(start, end - start));
        }
        start = end + 1;
    }
    return boards;
}

bool FWPACK_LoadPackage(const std::string& path, LoadedPackage* package, std::string* error) {
    package->path = path;
    if (!FWPACK_ReadFile(path, &package->bytes, error)) {
        return false;
    }
    const std::vector<uint8_t>& bytes = package->bytes;
    PKG_VIEW_S view;
    view.pHead = bytes.data();
    view.headLength = std::min(bytes.size(), PKG_CRC_OFFSET);
    view.ullFileSize = bytes.size();
    // Has to pass before the count is read and PKG_CRC_OFFSET is subtracted from the size below,
    // which would wrap on a shorter file.
    const std::string reason = PKG_NotPackageReason(view);
    if (!reason.empty()) {
        *error = path + ": not a firmware package: " + reason;
        return false;
    }
    package->count = PKG_GetLe32(bytes.data() + PKG_COUNT_OFFSET);
    // Limits the claimed count by the file size, so a huge count cannot cause a huge reservation.
    const uint32_t inFile = PKG_EntriesInFile(package->count, bytes.size());
    package->entries.reserve(inFile);
    for (uint32_t i = 0; i < inFile; ++i) {
        // The last entry may be cut by the end of the file: its missing bytes read as zero.
        uint8_t raw[PKG_ENTRY_LEN] = {};
        const size_t at = PKG_TABLE_OFFSET + size_t{i} * PKG_ENTRY_LEN;
        // Each entry must start inside the file, or the subtraction would wrap.
        std::memcpy(raw, bytes.data() + at, std::min(PKG_ENTRY_LEN, bytes.size() - at));
        package->entries.push_back(PKG_DecodeEntry(raw));
    }
    package->crcCounted =
        FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    return true;
}

bool CommandWords::Has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// The last occurrence wins: "--x a --x b" gives b.
std::string CommandWords::Value(const std::string& option, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& [name, given] : options) {
        if (name == option) {
            value = given;
        }
    }
    return value;
}

bool FWPACK_SplitWords(int argc, char** argv, const std::vector<std::string>& valueOptions,
                       const std::vector<std::string>& flagOptions, CommandWords* words, std::string* error) {
    auto listed = [](const std::vector<std::string>& list, const std::string& word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    // Starts at 0, so argv must begin after the command name. The word after a value option is
    // taken as it is, even with a leading dash, while a lone "-" counts as positional.
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help") {
            words->help = true;
        } else if (listed(valueOptions, word)) {
            if (i + 1 >= argc) {
                *error = "option " + word + " wants a value";
                return false;
            }
            words->options.emplace_back(word, argv[++i]);
        } else if (listed(flagOptions, word)) {
            words->flags.push_back(word);
        } else if (word.size() > 1 && word[0] == '-') {
            *error = "unknown option " + word;
            return false;
        } else {
            words->positional.push_back(word);
        }
    }
    return true;
}
