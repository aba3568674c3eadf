// Real transfer servers for tests: tftpd-hpa's in.tftpd and a pyftpdlib FTP server, each
// on a loopback address of its own so tests can run in parallel.
//
// A server is started by the constructor and waited for until it listens; the destructor
// stops it (also when the test fails). It lives at most kServerLifetimeSeconds in any case
// and dies with the test process, so no server outlives its test.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"  // the served folders

inline constexpr int kServerLifetimeSeconds = 300;

class ServerProcess {
public:
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    virtual ~ServerProcess();
    // True once the server listens; a test should ASSERT_TRUE it.
    bool ready() const { return ready_; }
    // What the server wrote to its standard streams (for failure messages).
    std::string Output() const;

protected:
    ServerProcess() = default;
    // Starts argv under a watchdog and waits until listening() answers true.
    void Start(const std::vector<std::string>& argv, bool (*listening)(const std::string&),
               const std::string& address, const std::string& outputFile);

private:
    void Stop();
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string outputFile_;
};

// in.tftpd -L on ADDRESS:69 serving DIRECTORY.
class TftpServer : public ServerProcess {
public:
    TftpServer(const std::string& address, const std::string& directory);
};

// An FTP server on ADDRESS:21 with one user whose home is DIRECTORY (read only).
class FtpServer : public ServerProcess {
public:
    FtpServer(const std::string& address, const std::string& directory, const std::string& user,
              const std::string& password);
};
