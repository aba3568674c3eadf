// A real nginx for the download tests: the file server, cache and HTTP/2 front the fleet
// updates from, on port 8080 of a loopback address of the test's own. Like every test server
// it stops with its owner, after kServerLifetimeSeconds, and when the test process dies.
#pragma once
#include <string>

#include "support/servers.h"

struct NginxSetup {
    std::string directives;  // inside the server block: locations, error pages, rate limits
    std::string tlsCert = {};  // when given (with tlsKey): HTTPS with HTTP/2
    std::string tlsKey = {};
};

class NginxServer : public ServerProcess {
public:
    // Serves the files of directory (its root), run as root by a master and one worker whose
    // files (configuration, logs, pid, temporary folders) live in directory + ".nginx".
    NginxServer(const std::string& address, const std::string& directory, const NginxSetup& setup = {});
    // "http://ADDRESS:8080" (https with TLS) followed by path.
    std::string Url(const std::string& path) const;
    // Kills the worker at once, as a crash would: its connections break, the master starts
    // another one.
    void KillWorker() const;
    // One line per request: "REQUEST STATUS CONNECTION PROTOCOL RANGE".
    std::string AccessLog() const;

private:
    std::string address_;
    std::string prefix_;
    bool tls_ = false;
};
