/*
 * Turns an HttpBehaviour into the command line of a Python server, starts it through ServerProcess
 * and reads its request log back. The port file next to the served directory links the two
 * processes: the server writes its port there, the start-up check waits for it, and Url reads it
 * for each address it builds. Ranges and IfRanges share one parser over the server's output.
 */
#include "support/http_server.h"

#include <unistd.h>

#include <sstream>

#include "support/files.h"

// The port file and log are named after directory by appending a suffix, so they lie beside it and
// are not among the served files. Two servers on one directory would share both names.
HttpServer::HttpServer(const std::string& address, const std::string& directory, const HttpBehaviour& behaviour)
    : address_(address), tls_(!behaviour.tlsCert.empty()), portFile_(directory + ".port") {
    std::vector<std::string> argv = {"/usr/bin/python3", SOURCE_DIR "/tests/support/http_server.py",
                                     "--address", address, "--directory", directory, "--port-file", portFile_,
                                     "--lifetime", std::to_string(kServerLifetimeSeconds)};
    // Offsets count from 0, so 0 is a real request to stall at once and only a negative value
    // means no stall. trickleAfter and claimLength follow the same rule.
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
    // Here 0 is the neutral value, and a negative shift is passed on too.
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
    if (behaviour.noEtag) {
        argv.push_back("--no-etag");
    }
    if (behaviour.trickleAfter >= 0) {
        argv.insert(argv.end(), {"--trickle-after", std::to_string(behaviour.trickleAfter)});
    }
    if (behaviour.status != 0) {
        argv.insert(argv.end(), {"--status", std::to_string(behaviour.status)});
    }
    if (behaviour.weakEtag) {
        argv.push_back("--weak-etag");
    }
    if (behaviour.statEtag) {
        argv.push_back("--stat-etag");
    }
    if (behaviour.claimLength >= 0) {
        argv.insert(argv.end(), {"--claim-length", std::to_string(behaviour.claimLength)});
    }
    if (behaviour.endless) {
        argv.push_back("--endless");
    }
    // A port file left by an earlier server has to go before the start, or the check below would
    // take its old port for this server's.
    unlink(portFile_.c_str());
    // The server writes its port file once it listens.
    const std::string portFile = portFile_;
    // The check yields 0 as long as the port file is missing or empty, and the port number after
    // that. It captures a copy of the path, so it does not depend on this object's members.
    Start(argv, {"HTTP", false, address, [portFile] {
                     const std::string port = ReadFileText(portFile);
                     return port.empty() ? 0U : static_cast<unsigned>(std::stoul(port));
                 }},
          directory + ".httpd.log");
}

// Runs before the ServerProcess destructor, so the port file goes first; Url has no port to offer
// from then on.
HttpServer::~HttpServer() { unlink(portFile_.c_str()); }

std::string HttpServer::Url(const std::string& path, const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + (host.empty() ? address_ : host) + ":" +
           ReadFileText(portFile_) + path;
}

namespace {

// One header of each request the server logged ("GET PATH Range:R If-Range:I"), one per line.
std::string LoggedHeader(const std::string& output, const std::string& name, const std::string& next) {
    std::istringstream lines(output);
    std::string values;
    for (std::string line; std::getline(lines, line);) {
        // The blank before the name keeps "Range" from matching inside "If-Range".
        const size_t at = line.find(" " + name + ":");
        if (line.rfind("GET ", 0) != 0 || at == std::string::npos) {
            continue;
        }
        // Skips the blank, the name and the colon. In "GET /a Range:bytes=5- If-Range:-" the match
        // for Range is at 6, the value starts at 13 and ends before " If-Range:", giving
        // "bytes=5-".
        const size_t from = at + name.size() + 2;
        const size_t to = next.empty() ? std::string::npos : line.find(" " + next + ":", from);
        values += line.substr(from, to == std::string::npos ? std::string::npos : to - from) + "\n";
    }
    return values;
}

}  // namespace

std::string HttpServer::Ranges() const { return LoggedHeader(Output(), "Range", "If-Range"); }

// If-Range is the last field, so with no next name its value runs to the end of the line.
std::string HttpServer::IfRanges() const { return LoggedHeader(Output(), "If-Range", ""); }
