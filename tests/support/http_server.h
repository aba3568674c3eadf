// A real HTTP/1.1 peer for the download tests (http_server.py beside this file), on a
// free port of its own loopback address. Like every test server it stops with its owner,
// after kServerLifetimeSeconds, and when the test process dies.
#pragma once
#include <string>
#include <vector>

#include "support/servers.h"

struct HttpBehaviour {
    long stallAfter = -1;      // once: nothing more after this file offset (connection kept)
    bool ignoreRange = false;  // a Range request gets 200 and the whole file
    long rangeShift = 0;       // a Range request gets a 206 starting this much further on
    bool noLength = false;     // chunked, without Content-Length
    std::vector<long> alsoStallAfter{};  // further stall offsets, each stalled once
    bool closeAtStall = false;           // at a stall offset the connection is closed instead
    std::string tlsCert{};     // HTTPS with this certificate chain and key (PEM files)
    std::string tlsKey{};
    std::string redirectLocation{};  // "/elsewhere" answers 302 to this URL
    bool noEtag = false;       // Last-Modified alone names the file
    long trickleAfter = -1;    // after this file offset, one byte every 50 ms
    int status = 0;            // every file is sent with this status (an error page that holds it)
    bool weakEtag = false;     // a weak ETag, which a compliant server never takes as If-Range
    bool statEtag = false;     // an ETag of the file's time and size, as nginx makes it
    long long claimLength = -1;  // announce this Content-Length whatever the file holds
    bool endless = false;      // a chunked body without end (the file over and over)
};

class HttpServer : public ServerProcess {
public:
    // Serves the files of directory ("/NAME", "/redirect/K/NAME" for K redirections).
    HttpServer(const std::string& address, const std::string& directory, const HttpBehaviour& behaviour = {});
    ~HttpServer() override;
    // "http://ADDRESS:PORT" (https with TLS) followed by path; host in place of the address.
    std::string Url(const std::string& path, const std::string& host = "") const;
    // The Range header of each request so far, "-" for none, one per line.
    std::string Ranges() const;
    // The If-Range header of each request so far, "-" for none, one per line.
    std::string IfRanges() const;

private:
    std::string address_;
    bool tls_ = false;
    std::string portFile_;
};
