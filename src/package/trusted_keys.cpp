/*
 * Gathers public keys from the built-in PEM texts first and then, if the build's rules allow it,
 * from the files of PKG_TRUSTED_KEY_DIR. Both sources pass their text through Add, which files it
 * as a usable key or as a reason in the unusable list. Problems are collected in the result struct
 * instead of ending the load, so callers read its lists and flags to learn what happened. The load
 * functions build a fresh struct on each call, while PKG_TrustedKeys keeps one for the whole
 * process.
 */
#include "package/trusted_keys.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_path.h"
#include "platform/unique_fd.h"

#ifndef UPDATE_KEY_FOLDER_BESIDE_BUILTIN
#define UPDATE_KEY_FOLDER_BESIDE_BUILTIN 0
#endif

namespace {

// UPDATE_TRUSTED_KEYS at configure time: string literals, one per key file.
constexpr const char* kBuiltinKeys[] = {
#include "package/builtin_keys.inc"
    nullptr,
};

// Nothing here compares key ids, so a key that is both built in and in the folder is stored twice,
// each copy with its own source.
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
    struct stat status {};
    if (SYS_Stat(path, &status) != 0) {
        *why = "a link to nothing";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {  // a device is never opened
        *why = "not a regular file";
        return false;
    }
    bool notRegular = false;
    // The path may come to name something else between the stat above and this open, so the open
    // reports a wrong file type again through notRegular.
    UniqueFd fd = SYS_OpenRegularFile(path.c_str(), &notRegular);
    if (!fd) {
        *why = notRegular ? "not a regular file" : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    // One byte over the limit is asked for, so the read itself shows an oversized file: 65536
    // bytes read is accepted, 65537 is refused, whatever size the stat gave.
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
    // Cuts off the NUL filling behind the bytes read. An empty file passes as empty text and is
    // left for the parser to judge.
    text->resize(got.done);
    return true;
}

// A key file's name: NAME.pem (".pem" alone names no key).
bool NamesKey(std::string_view name) { return name.size() > 4 && name.ends_with(".pem"); }

void ReadFolder(const std::string& folder, PKG_TRUSTED_KEYS_S* trusted) {
    struct stat status {};
    const bool found = SYS_Stat(folder, &status) == 0;
    if (!found || !S_ISDIR(status.st_mode)) {
        // Stat follows links and Lstat does not, so a path that fails the first but shows as a
        // link in the second has no reachable target.
        struct stat named {};
        trusted->strFolderProblem = found ? "it is not a folder"
                                    : SYS_Lstat(folder, &named) == 0 && S_ISLNK(named.st_mode)
                                        ? "it is a link to nothing"
                                        : "it cannot be read";
        return;
    }
    std::vector<std::string> names;
    std::string unreadable;
    // There is no return on failure: the loop below still goes through whatever names the call
    // left.
    if (!SYS_ListFolder(folder, &names, &unreadable)) {
        trusted->strFolderProblem = "it cannot be read: " + unreadable;
    }
    // Sorting makes the order of keys and messages independent of the order in which the file
    // system lists them.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string file = folder + "/" + name;
        std::string text;
        std::string why;
        if (!NamesKey(name)) {
            trusted->skipped.push_back(file + ": not named *.pem");
        } else if (!ReadKeyFile(file, &text, &why)) {
            trusted->skipped.push_back(file + ": " + why);
        } else {
            Add(trusted, text, file);
        }
    }
}

}  // namespace

std::vector<std::string> PKG_BuiltinKeyTexts() {
    std::vector<std::string> texts;
    for (const char* text : kBuiltinKeys) {
        // The closing nullptr keeps the array from being empty when the include adds no literals,
        // so it has to be passed over here.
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
    struct stat named {};
    // Lstat makes a dangling link count as present. Only these two errors mean that there is no
    // folder; after another one, such as EACCES, a build without built-in keys goes on and ends up
    // keyed through bFolder.
    if (SYS_Lstat(folder, &named) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return trusted;  // no folder at all
    }
    // The test looks at the texts given, not at the keys parsed from them: a built-in text that
    // fails to parse still keeps the folder out.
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
    // A local static is initialised once, even when threads race for it. Key files changed later
    // are not noticed until the process starts again.
    static const PKG_TRUSTED_KEYS_S keys = PKG_LoadTrustedKeys();
    return keys;
}
