#include "transfer/url_mask.h"

#include "platform/sys_log.h"

namespace {

// The query with every value replaced by the mask: signed URLs and tokens carry their
// secret there. Names stay, so the log still tells which parameters were given; a field
// without "=" is a value of its own.
std::string MaskQuery(std::string_view query) {
    std::string masked;
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view field = query.substr(start, end - start);
        const size_t equals = field.find('=');
        if (!field.empty()) {
            masked += equals == std::string_view::npos ? std::string_view() : field.substr(0, equals + 1);
            if (equals == std::string_view::npos || equals + 1 < field.size()) {
                masked += SYS_PASSWORD_MASK;
            }
        }
        if (end < query.size()) {
            masked += '&';
        }
        start = end + 1;
    }
    return masked;
}

}  // namespace

std::string XFER_MaskUrl(std::string_view url) {
    // The user part sits in the authority: after "scheme:" and the slashes that follow it,
    // and before the first "/", "?" or "#". As libcurl reads a URL, a scheme is letters,
    // digits, "+", "-" or "." (a first letter is not required), then ":/"; without one the
    // authority starts at the beginning (and a "://" further on is part of the path).
    size_t start = 0;
    const size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon > 0 && colon + 1 < url.size() && url[colon + 1] == '/' &&
        url.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
            std::string_view::npos) {
        start = url.find_first_not_of('/', colon + 1);
        if (start == std::string_view::npos) {
            return std::string(url);
        }
    }
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) {
        end = url.size();
    }
    std::string masked(url.substr(0, end));
    const std::string_view authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    const size_t separator = authority.find(':');
    if (at != std::string_view::npos && separator != std::string_view::npos && separator < at) {
        masked = std::string(url.substr(0, start + separator + 1)) + SYS_PASSWORD_MASK + std::string(authority.substr(at));
    }
    // The query runs from the first "?" after the authority to the fragment.
    const size_t question = url.find_first_of("?#", end);
    if (question == std::string_view::npos || url[question] != '?') {
        return masked + std::string(url.substr(end));
    }
    const size_t fragment = url.find('#', question);
    const size_t queryEnd = fragment == std::string_view::npos ? url.size() : fragment;
    masked += url.substr(end, question + 1 - end);
    masked += MaskQuery(url.substr(question + 1, queryEnd - question - 1));
    masked += url.substr(queryEnd);
    return masked;
}
