// The URL as the log shows it: whatever libcurl would send as the password of a URL, and
// every value of its query, must not appear in the logged form, and the logged form must
// still name the same host, port, path and query names (libcurl's own URL parser is the
// reference). Input: the URL.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/sys_log.h"
#include "support/fuzz_support.h"
#include "transfer/url_mask.h"

namespace {

struct UrlParts {
    bool parsed = false;
    std::string password;  // empty: none
    std::string host, port, path, query;
};

std::string Part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string value(text);
    curl_free(text);
    return value;
}

// As libcurl reads the URL of a download (a URL without a scheme is taken as http).
UrlParts Parse(const std::string& text) {
    UrlParts parts;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
                    CURLUE_OK) {
        return parts;
    }
    parts.parsed = true;
    parts.password = Part(url.get(), CURLUPART_PASSWORD);
    parts.host = Part(url.get(), CURLUPART_HOST);
    parts.port = Part(url.get(), CURLUPART_PORT);
    parts.path = Part(url.get(), CURLUPART_PATH);
    parts.query = Part(url.get(), CURLUPART_QUERY);
    return parts;
}

// Whether shown is query with every value masked: the same fields and names, each value
// that is not empty (and each field without "=") replaced by the mask.
bool ValuesMasked(const std::string& query, const std::string& shown) {
    size_t q = 0;
    size_t v = 0;
    for (;;) {
        const size_t qEnd = std::min(query.find('&', q), query.size());
        const size_t vEnd = std::min(shown.find('&', v), shown.size());
        const std::string field = query.substr(q, qEnd - q);
        const std::string masked = shown.substr(v, vEnd - v);
        const size_t equals = field.find('=');
        std::string expected;
        if (!field.empty()) {
            expected = equals == std::string::npos ? SYS_PASSWORD_MASK
                       : equals + 1 < field.size() ? field.substr(0, equals + 1) + SYS_PASSWORD_MASK
                                                   : field;
        }
        if (masked != expected) {
            return false;
        }
        if (qEnd == query.size() || vEnd == shown.size()) {
            return qEnd == query.size() && vEnd == shown.size();
        }
        q = qEnd + 1;
        v = vEnd + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A URL reaches the program as one argv word: it ends at a NUL byte.
    std::string url(reinterpret_cast<const char*>(data), size);
    url.resize(std::strlen(url.c_str()));
    const std::string shown = XFER_MaskUrl(url);
    const UrlParts sent = Parse(url);
    if (sent.parsed && !sent.query.empty()) {
        // Tokens and signatures: no value of the query libcurl sends is shown.
        const UrlParts logged = Parse(shown);
        FUZZ_CHECK(logged.parsed && ValuesMasked(sent.query, logged.query),
                   "query " + FUZZ_Show(sent.query) + " of " + FUZZ_Show(url) + " shown as " + FUZZ_Show(shown));
    }
    if (!sent.parsed || sent.password.empty()) {
        // Nothing for libcurl to send as a password: the URL is shown as given, or with a
        // part masked that libcurl reads otherwise (never less than the URL).
        FUZZ_CHECK(shown == url || shown.find(SYS_PASSWORD_MASK) != std::string::npos,
                   FUZZ_Show(url) + " shown as " + FUZZ_Show(shown));
        return 0;
    }
    const UrlParts logged = Parse(shown);
    FUZZ_CHECK(logged.parsed, FUZZ_Show(url) + " shown as " + FUZZ_Show(shown) + ", which no longer parses");
    FUZZ_CHECK(logged.password == SYS_PASSWORD_MASK, "password " + FUZZ_Show(sent.password) + " of " + FUZZ_Show(url) +
                                                         " shown as " + FUZZ_Show(shown));
    FUZZ_CHECK(logged.host == sent.host && logged.port == sent.port && logged.path == sent.path,
               FUZZ_Show(url) + " shown as " + FUZZ_Show(shown) + " names another place");
    return 0;
}
