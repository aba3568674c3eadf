#include "support/http_server.h"

#include <unistd.h>

#include <sstream>

#include "support/devroot.h"

namespace {

// The server writes its port file once it listens.
bool PortFileWritten(const std::string& portFile) { return !ReadFileText(portFile).empty(); }

}  // namespace

HttpServer::HttpServer(const std::string& address, const std::string& directory, const HttpBehaviour& behaviour)
    : address_(address), tls_(!behaviour.tlsCert.empty()), portFile_(directory + ".port") {
    std::vector<std::string> argv = {"/usr/bin/python3", SOURCE_DIR "/tests/support/http_server.py",
                                     "--address", address, "--directory", directory, "--port-file", portFile_,
                                     "--lifetime", std::to_string(kServerLifetimeSeconds)};
    if (behaviour.stallAfter >= 0) {
        argv.insert(argv.end(), {"--stall-after", std::to_string(behaviour.stallAfter)});
    }
    for (long offset : behaviour.alsoStallAfter) {
        argv.insert(argv.end(), {"--stall-after", std::to_string(offset)});
    }
    if (behaviour.closeAtStall) {
        argv.push_back("--close-at-stall");
    }
    if (behaviour.ignoreRange) {
        argv.push_back("--ignore-range");
    }
    if (behaviour.rangeShift != 0) {
        argv.insert(argv.end(), {"--range-shift", std::to_string(behaviour.rangeShift)});
    }
    if (behaviour.noLength) {
        argv.push_back("--no-length");
    }
    if (tls_) {
        argv.insert(argv.end(), {"--tls-cert", behaviour.tlsCert, "--tls-key", behaviour.tlsKey});
    }
    if (!behaviour.redirectLocation.empty()) {
        argv.insert(argv.end(), {"--redirect-location", behaviour.redirectLocation});
    }
    unlink(portFile_.c_str());
    Start(argv, PortFileWritten, portFile_, directory + ".httpd.log");
}

HttpServer::~HttpServer() { unlink(portFile_.c_str()); }

std::string HttpServer::Url(const std::string& path, const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + (host.empty() ? address_ : host) + ":" +
           ReadFileText(portFile_) + path;
}

std::string HttpServer::Ranges() const {
    std::istringstream lines(Output());
    std::string ranges;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" Range:");
        if (line.rfind("GET ", 0) == 0 && at != std::string::npos) {
            ranges += line.substr(at + 7) + "\n";
        }
    }
    return ranges;
}
