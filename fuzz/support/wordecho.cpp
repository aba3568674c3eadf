// The fuzz harnesses' stand-in for every program a built line may run: it appends how it
// was called and its words to the file WORDECHO_LOG names, in one write, and exits 0.
// It never reads its words as options, so any word comes back as it arrived.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* log = std::getenv("WORDECHO_LOG");
    if (log == nullptr) {
        return 2;
    }
    std::string record = std::to_string(argc - 1);
    record.push_back('\0');
    for (int i = 0; i < argc; ++i) {
        record += argv[i];
        record.push_back('\0');
    }
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 3;
    }
    const bool whole = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    close(fd);
    return whole ? 0 : 4;
}
