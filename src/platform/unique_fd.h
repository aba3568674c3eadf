// Owners for descriptors, streams, pipes and mappings, so every return path releases them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <utility>

// Sole owner of one descriptor: two copies would close the same number twice, so ownership only
// moves.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            // The source is emptied before the old descriptor closes: moving 7 into an owner of 5
            // closes 5, keeps 7 and leaves -1 behind.
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Descriptor 0 counts as held.
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up unclosed; the caller must close it or pass it to a new owner, as
    // after a successful fdopen.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE* file) : file_(file) {}
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    UniqueFile(UniqueFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.file_, nullptr));
        }
        return *this;
    }
    ~UniqueFile() { reset(); }

    FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    void reset(FILE* file = nullptr);

private:
    FILE* file_ = nullptr;
};

// A stream read from a command's output (SYS_OpenPipe); closed with pclose.
class UniquePipe {
public:
    explicit UniquePipe(FILE* pipe) : pipe_(pipe) {}
    UniquePipe(const UniquePipe&) = delete;
    UniquePipe& operator=(const UniquePipe&) = delete;
    UniquePipe(UniquePipe&& other) noexcept : pipe_(std::exchange(other.pipe_, nullptr)) {}
    UniquePipe& operator=(UniquePipe&&) = delete;
    ~UniquePipe();
    FILE* get() const { return pipe_; }
    explicit operator bool() const { return pipe_ != nullptr; }

private:
    FILE* pipe_ = nullptr;
};

// A read-only mapping of a whole file (SYS_MapFile, sys_map.h); unmapped when it goes.
class UniqueMapping {
public:
    UniqueMapping() = default;
    UniqueMapping(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    UniqueMapping(const UniqueMapping&) = delete;
    UniqueMapping& operator=(const UniqueMapping&) = delete;
    UniqueMapping(UniqueMapping&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    UniqueMapping& operator=(UniqueMapping&&) = delete;
    ~UniqueMapping();
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
