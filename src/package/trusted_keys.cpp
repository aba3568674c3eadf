#include "package/trusted_keys.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

#ifndef UPDATE_KEY_FOLDER_BESIDE_BUILTIN
#define UPDATE_KEY_FOLDER_BESIDE_BUILTIN 0
#endif

namespace {

namespace fs = std::filesystem;

// UPDATE_TRUSTED_KEYS at configure time: string literals, one per key file.
constexpr const char* kBuiltinKeys[] = {
#include "package/builtin_keys.inc"
    nullptr,
};

void Add(PKG_TRUSTED_KEYS_S* trusted, const std::string& pem, const std::string& source) {
    PKG_PUBLIC_KEY_S key;
    std::string error;
    if (!PKG_ParsePublicKey(pem, &key, &error)) {
        trusted->unusable.push_back(source + ": " + error);
        return;
    }
    key.strSource = source;
    trusted->keys.push_back(std::move(key));
}

// A key file's text: opened without waiting (a FIFO would hold the open), taken only as a
// regular file of at most PKG_KEY_FILE_MAX bytes. False with *why.
bool ReadKeyFile(const std::string& path, std::string* text, std::string* why) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {  // a device is never opened
        *why = fs::exists(path, error) ? "not a regular file" : "a link to nothing";
        return false;
    }
    bool notRegular = false;
    UniqueFd fd = SYS_OpenRegularFile(path.c_str(), &notRegular);
    if (!fd) {
        *why = notRegular ? "not a regular file" : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    text->assign(PKG_KEY_FILE_MAX + 1, '\0');
    const SYS_TRANSFER_S got = SYS_ReadFull(fd.get(), text->data(), text->size());
    if (got.error != 0) {
        *why = std::string("cannot be read: ") + std::strerror(got.error);
        return false;
    }
    if (got.done > PKG_KEY_FILE_MAX) {
        // Appended piece by piece: GCC 12 misreads a literal joined to a std::string on 32-bit ARM.
        *why = "larger than ";
        *why += std::to_string(PKG_KEY_FILE_MAX / 1024);
        *why += " KiB";
        return false;
    }
    text->resize(got.done);
    return true;
}

void ReadFolder(const std::string& folder, PKG_TRUSTED_KEYS_S* trusted) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        trusted->strFolderProblem = fs::exists(folder, error) ? "it is not a folder"
                                    : fs::is_symlink(fs::symlink_status(folder, error))
                                        ? "it is a link to nothing"
                                        : "it cannot be read";
        return;
    }
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        files.push_back(it->path());
    }
    if (error) {
        trusted->strFolderProblem = "it cannot be read: " + error.message();
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string text;
        std::string why;
        if (file.extension() != ".pem") {
            trusted->skipped.push_back(file.string() + ": not named *.pem");
        } else if (!ReadKeyFile(file.string(), &text, &why)) {
            trusted->skipped.push_back(file.string() + ": " + why);
        } else {
            Add(trusted, text, file.string());
        }
    }
}

}  // namespace

std::vector<std::string> PKG_BuiltinKeyTexts() {
    std::vector<std::string> texts;
    for (const char* text : kBuiltinKeys) {
        if (text != nullptr) {
            texts.emplace_back(text);
        }
    }
    return texts;
}

bool PKG_ReadsKeyFolderBesideBuiltin() { return UPDATE_KEY_FOLDER_BESIDE_BUILTIN != 0; }

PKG_TRUSTED_KEYS_S PKG_LoadTrustedKeysFrom(const std::vector<std::string>& builtin, bool readFolder) {
    PKG_TRUSTED_KEYS_S trusted;
    for (const std::string& pem : builtin) {
        Add(&trusted, pem, "built in");
    }
    const std::string folder = SYS_Path(PKG_TRUSTED_KEY_DIR);
    std::error_code error;
    const fs::file_status named = fs::symlink_status(folder, error);
    if (named.type() == fs::file_type::not_found) {
        return trusted;
    }
    if (!builtin.empty() && !readFolder) {
        trusted.bFolderIgnored = true;
        return trusted;
    }
    trusted.bFolder = true;
    ReadFolder(folder, &trusted);
    return trusted;
}

PKG_TRUSTED_KEYS_S PKG_LoadTrustedKeys() {
    return PKG_LoadTrustedKeysFrom(PKG_BuiltinKeyTexts(), PKG_ReadsKeyFolderBesideBuiltin());
}

const PKG_TRUSTED_KEYS_S& PKG_TrustedKeys() {
    static const PKG_TRUSTED_KEYS_S keys = PKG_LoadTrustedKeys();
    return keys;
}
