// Files fwpack writes (packages, extracted images): they appear at their path complete or
// not at all. The bytes go to a temporary file in the same folder, which is flushed to the
// disk and then renamed over the path, so until Commit the path keeps what it held: a
// failure (no space left, a refused package), an early return or a signal (SIGINT, SIGTERM,
// SIGHUP) removes the temporary file and leaves the path as it was. A path that is a
// symbolic link is written through: the file it names is replaced, the link stays. The
// path "-" is standard output: the bytes go to an unlinked temporary file first and are
// copied out by Commit.
#pragma once
#include <string>

class FWPACK_AtomicFile {
public:
    FWPACK_AtomicFile() = default;
    FWPACK_AtomicFile(const FWPACK_AtomicFile&) = delete;
    FWPACK_AtomicFile& operator=(const FWPACK_AtomicFile&) = delete;
    ~FWPACK_AtomicFile() { Discard(); }

    // Makes the temporary file beside path ("DIR/.NAME.XXXXXX"; for "-" an unlinked one in
    // $TMPDIR or /tmp); false with *error set. A second Open of the same object discards its
    // first file.
    bool Open(const std::string& path, std::string* error);
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The temporary file by a name it can be opened by again.
    const std::string& TempPath() const { return temp_; }
    // Flushes the bytes to the disk, gives the file the mode a new file at path would get
    // (or that of the file it replaces), renames it over path and flushes the folder.
    // false with *error set, after which the temporary file is gone.
    bool Commit(std::string* error);
    // Removes the temporary file (nothing once committed).
    void Discard();

private:
    void Release();  // the signal handlers no longer take the temporary file along
    bool OpenForOutput(std::string* error);
    bool CopyToOutput(std::string* error);

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;  // the signal handlers' slot for temp_
    bool output_ = false;  // "-": standard output
};

// An unlinked temporary file in $TMPDIR (or /tmp) for bytes that have no place of their own
// (a package read from a pipe, one written to standard output); -1 with *error set.
int FWPACK_UnnamedFile(std::string* error);
// Where the package tool reads a package given as operand: "-" is standard input (itself
// when it is a regular file, else a copy in an unnamed file, kept for the run), anything
// else the path. false with *error set.
bool FWPACK_InputPath(const std::string& operand, std::string* path, std::string* error);
