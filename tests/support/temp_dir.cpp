#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TempDir::TempDir(const char* prefix, const std::string& parent) {
    std::string templ = parent + "/" + prefix + "XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + templ);
    }
    path_ = templ;
    // Servers that drop their rights (in.tftpd) must be able to read it.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    if (std::getenv("KEEP_DEVROOT") == nullptr) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
}
