/*
 * Collects public keys from PEM texts compiled into the program and from .pem files in the key
 * directory, in that order. Both sources go through one helper, which files each text under the
 * usable keys or, with its source and the parse error, under the unusable ones. The accessor at
 * the end loads once and shares that result for the life of the process.
 */
#include "package/trusted_keys.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/sys_path.h"

namespace {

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

}  // namespace

std::vector<std::string> PKG_BuiltinKeyTexts() {
    std::vector<std::string> texts;
    for (const char* text : kBuiltinKeys) {
        // The closing nullptr keeps the array from being empty when no keys are configured, so it
        // must be skipped here.
        if (text != nullptr) {
            texts.emplace_back(text);
        }
    }
    return texts;
}

PKG_TRUSTED_KEYS_S PKG_LoadTrustedKeys() {
    PKG_TRUSTED_KEYS_S trusted;
    for (const std::string& pem : PKG_BuiltinKeyTexts()) {
        Add(&trusted, pem, "built in");
    }
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(SYS_Path(PKG_TRUSTED_KEY_DIR), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".pem") {
            files.push_back(it->path());
        }
    }
    // Directory iteration has no defined order; sorting makes the key order repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        if (in) {
            text << in.rdbuf();
        }
        // A file that cannot be opened arrives as empty text, fails to parse and so still counts
        // as unusable.
        Add(&trusted, text.str(), file.string());
    }
    return trusted;
}

const PKG_TRUSTED_KEYS_S& PKG_TrustedKeys() {
    static const PKG_TRUSTED_KEYS_S keys = PKG_LoadTrustedKeys();
    return keys;
}
