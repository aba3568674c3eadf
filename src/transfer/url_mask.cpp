#include "transfer/url_mask.h"

#include "platform/sys_log.h"

std::string UPDATE_MaskUrl(std::string_view url) {
    // The user part sits in the authority: after "scheme://" (libcurl also takes a URL
    // without a scheme) and before the first "/", "?" or "#".
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) {
        end = url.size();
    }
    const std::string_view authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    const size_t colon = authority.find(':');
    if (colon == std::string_view::npos || colon > at) {
        return std::string(url);
    }
    std::string masked(url.substr(0, start + colon + 1));
    masked += SYS_PASSWORD_MASK;
    masked += url.substr(start + at);
    return masked;
}
