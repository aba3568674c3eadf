// Owners for descriptors, streams and buffers, so every return path releases them.
#pragma once
#include <cstdio>
#include <unistd.h>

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
    void reset(FILE* file = nullptr) {
        if (file_ != nullptr) {
            // This also closes the descriptor under the stream, so no UniqueFd may still own it.
            std::fclose(file_);
        }
        file_ = file;
    }

private:
    FILE* file_ = nullptr;
};

// A stream read from a command's output (popen); closed with pclose.
class UniquePipe {
public:
    explicit UniquePipe(FILE* pipe) : pipe_(pipe) {}
    // With the copies deleted no implicit move exists either, so the stream stays with this
    // object.
    UniquePipe(const UniquePipe&) = delete;
    UniquePipe& operator=(const UniquePipe&) = delete;
    ~UniquePipe() {
        if (pipe_ != nullptr) {
            // Waits for the command to end, so leaving the scope can block; fclose would not reap
            // the child.
            pclose(pipe_);
        }
    }
    FILE* get() const { return pipe_; }
    explicit operator bool() const { return pipe_ != nullptr; }

private:
    FILE* pipe_ = nullptr;
};
