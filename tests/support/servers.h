// Real transfer servers for tests: tftpd-hpa's in.tftpd and a pyftpdlib FTP server, each
// on a loopback address of its own so tests can run in parallel.
//
// A server is started by the constructor and waited for until it listens; the destructor
// stops it (also when the test fails). It lives at most kServerLifetimeSeconds in any case
// and dies with the test process, so no server outlives its test.
//
// A server is ready only when the socket that answers on its address and port is its own
// (held by one of its processes). Where another run of the tests shares the machine's
// network (no namespace of its own: scripts/netns-run), its server may hold the address
// first: the test then fails with a line that says so, instead of talking to that server.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"  // the served folders

inline constexpr int kServerLifetimeSeconds = 300;

// A running process as /proc/PID/stat tells it.
struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    pid_t group;
};
// Every process of this PID namespace.
std::vector<ProcessEntry> ListProcesses();

class ServerProcess {
public:
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    virtual ~ServerProcess();
    // True once the server listens; a test should ASSERT_TRUE it.
    bool ready() const { return ready_; }
    // Kills the server and the transfers it serves at once, as a crash or a power loss of
    // the server would (tests of a server that goes away in the middle).
    void Vanish();
    // What the server wrote to its standard streams (for failure messages).
    std::string Output() const;

protected:
    // Where a server answers: its kind for messages ("tftp"), its transport, its address,
    // and its port (0 while not yet known).
    struct Endpoint {
        const char* kind;
        bool udp;
        std::string address;
        std::function<unsigned()> port;
    };

    ServerProcess() = default;
    // Starts argv under a watchdog and waits until its own socket listens at endpoint.
    void Start(const std::vector<std::string>& argv, const Endpoint& endpoint, const std::string& outputFile);

    // A socket the test bound itself, handed to the server as its standard input and kept
    // until the end: the address stays this test's even after Vanish.
    UniqueFd socket_;

private:
    void Stop();
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string outputFile_;
};

// in.tftpd serving DIRECTORY on ADDRESS:69, a socket the test binds and hands it (the
// server's inetd mode): a client that retries after Vanish meets silence, as from a dead
// server, and never another run's server that took the address in the meantime.
class TftpServer : public ServerProcess {
public:
    TftpServer(const std::string& address, const std::string& directory);
};

// A tftp server on ADDRESS:69 that answers every read request with an error packet holding
// message (a server's own error text: any bytes, line ends and escape codes among them).
class TftpErrorServer : public ServerProcess {
public:
    TftpErrorServer(const std::string& address, const std::string& message);
};

// An FTP server on ADDRESS:21 with one user whose home is DIRECTORY (read only).
class FtpServer : public ServerProcess {
public:
    FtpServer(const std::string& address, const std::string& directory, const std::string& user,
              const std::string& password);
};
