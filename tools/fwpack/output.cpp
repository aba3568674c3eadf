#include "fwpack/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sys_io.h"

namespace {

// The temporary files a signal must take along (create --sign-key holds two at a time): a
// handler may only read them, so they are fixed arrays, set while the signals are held back.
constexpr size_t kSlots = 4;
char g_tempPaths[kSlots][4096];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
unsigned g_guarded = 0;  // slots in use; the handlers are in place while it is not 0

void RemoveAndDie(int signal) {
    for (const char* path : g_tempPaths) {
        if (path[0] != '\0') {
            unlink(path);
        }
    }
    // The signal's own end (the shell then reports it as such).
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// The three signals held back while the handlers and the paths change.
sigset_t Block() {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (int signal : kSignals) {
        sigaddset(&blocked, signal);
    }
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    return previous;
}

// A slot for path (the handlers put in place with the first); -1 when all are taken.
int Guard(const char* path) {
    const sigset_t previous = Block();
    int slot = -1;
    for (size_t i = 0; i < kSlots && slot < 0; ++i) {
        if (g_tempPaths[i][0] == '\0') {
            slot = static_cast<int>(i);
            std::snprintf(g_tempPaths[i], sizeof g_tempPaths[i], "%s", path);
        }
    }
    if (slot >= 0 && g_guarded++ == 0) {
        struct sigaction action {};
        action.sa_handler = RemoveAndDie;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &action, &g_previous[i]);
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return slot;
}

void Unguard(int slot) {
    const sigset_t previous = Block();
    g_tempPaths[slot][0] = '\0';
    if (--g_guarded == 0) {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &g_previous[i], nullptr);
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

std::string Reason(const std::string& what) {
    const int code = errno;
    return what + ": " + std::strerror(code);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names when it is a symbolic link (links of links followed), else the path.
std::string ThroughLinks(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char text[4096];
        const ssize_t length = readlink(target.c_str(), text, sizeof text - 1);
        if (length <= 0) {
            break;
        }
        const std::string next(text, static_cast<size_t>(length));
        target = next.front() == '/' || target.rfind('/') == std::string::npos
                     ? next
                     : target.substr(0, target.rfind('/') + 1) + next;
    }
    return target;
}

}  // namespace

int FWPACK_UnnamedFile(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string pattern = dir + "/.fwpack.XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(pattern.c_str());
        }
    }
    if (fd < 0) {
        *error = Reason("cannot make a temporary file in " + dir);
    }
    return fd;
}

bool FWPACK_InputPath(const std::string& operand, std::string* path, std::string* error) {
    if (operand != "-") {
        *path = operand;
        return true;
    }
    static int spooled = -1;
    struct stat status {};
    if (spooled < 0 && fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        *path = "/proc/self/fd/0";
        return true;
    }
    if (spooled < 0) {
        const int fd = FWPACK_UnnamedFile(error);
        if (fd < 0) {
            return false;
        }
        std::vector<uint8_t> buffer(256 * 1024);
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                *error = Reason("cannot read standard input");
                close(fd);
                return false;
            }
            if (got == 0) {
                break;
            }
            if (const SYS_TRANSFER_S put = SYS_WriteFull(fd, buffer.data(), static_cast<size_t>(got));
                !put.Whole(static_cast<size_t>(got))) {
                errno = put.Cause();
                *error = Reason("cannot keep standard input");
                close(fd);
                return false;
            }
        }
        spooled = fd;
    }
    *path = "/proc/self/fd/" + std::to_string(spooled);
    return true;
}

bool FWPACK_AtomicFile::OpenForOutput(std::string* error) {
    if (isatty(STDOUT_FILENO) == 1) {
        *error = "standard output is a terminal: no package is written to it (redirect it, or name a file)";
        return false;
    }
    fd_ = FWPACK_UnnamedFile(error);
    if (fd_ < 0) {
        return false;
    }
    path_.assign(1, '-');  // not = "-": GCC 12 misreads it on 32-bit ARM
    temp_ = "/proc/self/fd/" + std::to_string(fd_);
    output_ = true;
    return true;
}

bool FWPACK_AtomicFile::CopyToOutput(std::string* error) {
    std::vector<uint8_t> buffer(256 * 1024);
    for (uint64_t at = 0;;) {
        const SYS_TRANSFER_S got = SYS_ReadFullAt(fd_, buffer.data(), buffer.size(), at);
        if (got.error != 0) {
            errno = got.error;
            *error = Reason("cannot read the package back");
            Discard();
            return false;
        }
        if (const SYS_TRANSFER_S put = SYS_WriteFull(STDOUT_FILENO, buffer.data(), got.done); !put.Whole(got.done)) {
            errno = put.Cause();
            *error = Reason("cannot write standard output");
            Discard();
            return false;
        }
        at += got.done;
        if (got.done < buffer.size()) {
            break;
        }
    }
    Discard();
    return true;
}

bool FWPACK_AtomicFile::Open(const std::string& given, std::string* error) {
    Discard();
    if (given == "-") {
        return OpenForOutput(error);
    }
    const std::string path = ThroughLinks(given);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        *error = "cannot create " + path + ": no file name";
        return false;
    }
    std::string pattern = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." + name + ".XXXXXX";
    if (pattern.size() >= sizeof g_tempPaths[0]) {
        *error = "cannot create " + path + ": the path is too long";
        return false;
    }
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    // The signals are held back from before the file exists until its name is known to the
    // handler: no moment leaves it behind.
    const sigset_t previous = Block();
    const int fd = mkostemp(text.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = Reason("cannot create " + path);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    slot_ = Guard(text.data());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    fd_ = fd;
    path_ = path;
    temp_ = text.data();
    return true;
}

bool FWPACK_AtomicFile::Commit(std::string* error) {
    if (output_) {
        return CopyToOutput(error);
    }
    // A replaced file keeps its mode; a new one gets what the umask leaves of 0666.
    struct stat status {};
    mode_t mode = 0;
    if (stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        mode = status.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0) {
        *error = Reason("cannot write " + path_);
        Discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        *error = Reason("cannot write " + path_);
        Discard();
        return false;
    }
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        *error = Reason("cannot replace " + path_);
        Discard();
        return false;
    }
    temp_.clear();
    Release();
    // The rename itself reaches the disk with the folder.
    const int folder = open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)fsync(folder);
        close(folder);
    }
    return true;
}

void FWPACK_AtomicFile::Discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (output_) {
        temp_.clear();  // an unnamed file: gone with its descriptor
        output_ = false;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
    Release();
}

void FWPACK_AtomicFile::Release() {
    if (slot_ >= 0) {
        Unguard(slot_);
        slot_ = -1;
    }
}
