// The one owner of a test's temporary folder: made under /tmp by the constructor, removed
// with everything in it by the destructor, which runs however the test ends (a failed
// assertion, an exception). KEEP_DEVROOT=1 in the environment keeps it for a post-mortem.
#pragma once
#include <string>

class TempDir {
public:
    // "/tmp/<prefix>XXXXXX"; keep the prefix short (the device's program paths are limited).
    // Another parent folder where the test needs one ("." for the disk of the build tree).
    explicit TempDir(const char* prefix = "sv", const std::string& parent = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};
