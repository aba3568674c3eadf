#include "support/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/devroot.h"

namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);

bool ChildAlive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// /proc/net/udp lists "0A00007F:0045" for 127.0.0.10:69.
bool UdpBound(const std::string& address, unsigned port) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        return false;
    }
    char local[32];
    std::snprintf(local, sizeof local, "%08X:%04X", parsed.s_addr, port);
    return ReadFileText("/proc/net/udp").find(local) != std::string::npos;
}

bool TftpListening(const std::string& address) { return UdpBound(address, 69); }

bool FtpListening(const std::string& address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(21);
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    close(fd);
    return connected;
}

// The FTP server: one read-only user, no pause after a failed login (tests retry fast).
const char kFtpScript[] = R"(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
address, home, user, password = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elr")
FTPHandler.authorizer = authorizer
FTPHandler.auth_failed_timeout = 0
FTPServer((address, 21), FTPHandler).serve_forever()
)";

}  // namespace

void ServerProcess::Start(const std::vector<std::string>& argv, bool (*listening)(const std::string&),
                          const std::string& address, const std::string& outputFile) {
    outputFile_ = outputFile;
    std::vector<std::string> command = {"timeout", "-k", "5", std::to_string(kServerLifetimeSeconds)};
    command.insert(command.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& word : command) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        return;
    }
    if (pid == 0) {
        // The watchdog ends the server when the test process dies, and after its lifetime.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        int out = open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out >= 0 && in >= 0) {
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ChildAlive(pid_)) {
            pid_ = -1;
            return;
        }
        if (listening(address)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ServerProcess::Output() const { return ReadFileText(outputFile_); }

void ServerProcess::Stop() {
    if (pid_ < 0) {
        return;
    }
    // timeout runs the server in a process group of its own; end the whole group.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

ServerProcess::~ServerProcess() {
    Stop();
    if (!outputFile_.empty()) {
        unlink(outputFile_.c_str());
    }
}

TftpServer::TftpServer(const std::string& address, const std::string& directory) {
    chmod(directory.c_str(), 0755);
    Start({"/usr/sbin/in.tftpd", "-L", "-u", "root", "-a", address + ":69", "-s", directory}, TftpListening,
          address, directory + ".tftpd.log");
}

FtpServer::FtpServer(const std::string& address, const std::string& directory, const std::string& user,
                     const std::string& password) {
    Start({"/usr/bin/python3", "-c", kFtpScript, address, directory, user, password}, FtpListening, address,
          directory + ".ftpd.log");
}
