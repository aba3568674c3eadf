#include "support/servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"

namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);

bool ChildAlive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// The sockets that would answer on address:port, as inode numbers: those bound to that
// address or to every address (IPv4, or IPv6 that also takes IPv4), listening if TCP.
// /proc/net/udp lists 127.0.0.10:69 as "0A00007F:0045".
std::vector<std::string> Listeners(bool udp, const std::string& address, unsigned port) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        return {};
    }
    char exact[32];
    char any[32];
    char any6[48];
    std::snprintf(exact, sizeof exact, "%08X:%04X", parsed.s_addr, port);
    std::snprintf(any, sizeof any, "00000000:%04X", port);
    std::snprintf(any6, sizeof any6, "00000000000000000000000000000000:%04X", port);
    std::vector<std::string> inodes;
    for (const char* table : {udp ? "/proc/net/udp" : "/proc/net/tcp", udp ? "/proc/net/udp6" : "/proc/net/tcp6"}) {
        std::istringstream lines(ReadFileText(table));
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const bool listening = udp || state == "0A";
            if (listening && (local == exact || local == any || local == any6)) {
                inodes.push_back(inode);
            }
        }
    }
    return inodes;
}

// The socket inodes held by the processes of process group group, its leader (the
// watchdog) left out.
std::set<std::string> SocketsOfGroup(pid_t group) {
    std::set<std::string> sockets;
    std::error_code error;
    for (const ProcessEntry& process : ListProcesses()) {
        if (process.group != group || process.pid == group) {
            continue;
        }
        const std::filesystem::path fds = "/proc/" + std::to_string(process.pid) + "/fd";
        for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), error);
            if (target.rfind("socket:[", 0) == 0 && target.back() == ']') {
                sockets.insert(target.substr(8, target.size() - 9));
            }
        }
    }
    return sockets;
}

// The line of a test that finds its address taken by a server it did not start.
std::string ForeignServer(const std::string& address, unsigned port, const char* kind) {
    return address + ":" + std::to_string(port) + " answers, but not with the " + kind +
           " server this test started: another run of these tests shares this machine's network "
           "(scripts/netns-run gives each run a network namespace of its own)";
}

// A UDP socket bound to address:port, or an invalid one with errno set.
UniqueFd BoundUdp(const std::string& address, unsigned port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd && bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
    }
    return fd;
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

// Every read request gets an ERROR packet (opcode 5, code 1) with the message given in hex.
const char kTftpErrorScript[] = R"(import socket, struct, sys
message = bytes.fromhex(sys.argv[2])
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind((sys.argv[1], 69))
while True:
    data, peer = server.recvfrom(2048)
    if data[:2] == b"\x00\x01":
        server.sendto(struct.pack("!HH", 5, 1) + message + b"\x00", peer)
)";

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> processes;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "PID (COMM) STATE PPID PGRP ...": COMM may hold blanks and parentheses.
        const std::string stat = ReadFileText(process.path() / "stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        long parent = 0;
        long group = 0;
        if (fields >> state >> parent >> group) {
            processes.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent),
                                 static_cast<pid_t>(group)});
        }
    }
    return processes;
}

void ServerProcess::Start(const std::vector<std::string>& argv, const Endpoint& endpoint,
                          const std::string& outputFile) {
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
        int in = socket_ ? socket_.get() : open("/dev/null", O_RDONLY);
        if (out >= 0 && in >= 0) {
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    // timeout puts the server in a process group of its own, whose id is timeout's.
    bool foreign = false;
    unsigned port = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ChildAlive(pid_)) {
            pid_ = -1;
            break;
        }
        port = endpoint.port();
        const std::vector<std::string> answering =
            port == 0 ? std::vector<std::string>{} : Listeners(endpoint.udp, endpoint.address, port);
        if (!answering.empty()) {
            const std::set<std::string> own = SocketsOfGroup(pid_);
            const auto owned = std::count_if(answering.begin(), answering.end(),
                                             [&](const std::string& inode) { return own.count(inode) != 0; });
            if (static_cast<size_t>(owned) == answering.size()) {
                ready_ = true;
                return;
            }
            foreign = true;
            if (owned > 0) {
                break;  // both listen: which one answers is not ours to choose
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (foreign) {
        ADD_FAILURE() << ForeignServer(endpoint.address, port, endpoint.kind);
    }
}

void ServerProcess::Vanish() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);  // the watchdog's process group: the server and its transfers
    }
    Stop();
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
    socket_ = BoundUdp(address, 69);
    if (!socket_) {
        if (errno == EADDRINUSE) {
            ADD_FAILURE() << ForeignServer(address, 69, "tftp");
        } else {
            ADD_FAILURE() << "cannot bind " << address << ":69: " << std::strerror(errno);
        }
        return;
    }
    Start({"/usr/sbin/in.tftpd", "-u", "root", "-s", directory}, {"tftp", true, address, [] { return 69U; }},
          directory + ".tftpd.log");
}

TftpErrorServer::TftpErrorServer(const std::string& address, const std::string& message) {
    std::string hex;
    for (unsigned char c : message) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    Start({"/usr/bin/python3", "-c", kTftpErrorScript, address, hex}, {"tftp", true, address, [] { return 69U; }},
          "/tmp/tftperr-" + address + "-" + std::to_string(getpid()) + ".log");
}

FtpServer::FtpServer(const std::string& address, const std::string& directory, const std::string& user,
                     const std::string& password) {
    Start({"/usr/bin/python3", "-c", kFtpScript, address, directory, user, password},
          {"ftp", false, address, [] { return 21U; }}, directory + ".ftpd.log");
}
