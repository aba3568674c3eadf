#include "transfer/url_mask.h"

#include "platform/sys_log.h"

std::string UPDATE_MaskUrl(std::string_view url) {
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
    const std::string_view authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    const size_t separator = authority.find(':');
    if (separator == std::string_view::npos || separator > at) {
        return std::string(url);
    }
    std::string masked(url.substr(0, start + separator + 1));
    masked += SYS_PASSWORD_MASK;
    masked += url.substr(start + at);
    return masked;
}
