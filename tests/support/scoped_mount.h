// A RAM file system mounted for one test (a small tmp, a read-only log folder), unmounted
// when the test ends however it ends. Mounting needs root: a test that cannot mount says
// so and skips.
#pragma once
#include <string>

class ScopedMount {
public:
    ScopedMount(const std::string& target, const std::string& options);
    // A read-only view of an existing file or folder in its own place (a bind mount).
    static ScopedMount ReadOnly(const std::string& target);
    ScopedMount(ScopedMount&& other) noexcept;
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    ScopedMount() = default;
    std::string target_;
    bool mounted_ = false;
    std::string error_;
};
