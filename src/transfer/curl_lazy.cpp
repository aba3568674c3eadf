// libcurl's entry points as this program calls them, over libcurl loaded on first use (see
// platform/sys_library.h), and the one of libssl that the private CA of a download needs.
// Without libcurl every call fails the way libcurl itself reports an unusable library: no handle
// from curl_easy_init, CURLE_FAILED_INIT from the rest.
//
// Compiled with hidden visibility: the definitions serve this program's own calls only and
// never stand in for libcurl's names towards another library.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdarg>

#include "platform/sys_library.h"

namespace {

template <typename Function>
Function Entry(const char* name) {
    return reinterpret_cast<Function>(SYS_LibrarySymbol(UPDATE_CURL_SONAME, name));
}

using SetoptFunction = CURLcode (*)(CURL*, CURLoption, ...);
using GetinfoFunction = CURLcode (*)(CURL*, CURLINFO, ...);
using AnyFunction = void (*)();

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    static const auto real = Entry<CURLcode (*)(long)>("curl_global_init");
    return real != nullptr ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    static const auto real = Entry<CURL* (*)()>("curl_easy_init");
    return real != nullptr ? real() : nullptr;
}

// The value's type follows from the option's number, as in libcurl itself.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static const auto real = Entry<SetoptFunction>("curl_easy_setopt");
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list values;
    va_start(values, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(handle, option, va_arg(values, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = real(handle, option, va_arg(values, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = real(handle, option, va_arg(values, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(handle, option, va_arg(values, curl_off_t));
    } else {
        result = real(handle, option, va_arg(values, void*));
    }
    va_end(values);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) {
    static const auto real = Entry<CURLcode (*)(CURL*)>("curl_easy_perform");
    return real != nullptr ? real(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static const auto real = Entry<GetinfoFunction>("curl_easy_getinfo");
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list values;
    va_start(values, info);
    const CURLcode result = real(handle, info, va_arg(values, void*));
    va_end(values);
    return result;
}

void curl_easy_cleanup(CURL* handle) {
    static const auto real = Entry<void (*)(CURL*)>("curl_easy_cleanup");
    if (real != nullptr) {
        real(handle);
    }
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    static const auto real = Entry<struct curl_slist* (*)(struct curl_slist*, const char*)>("curl_slist_append");
    return real != nullptr ? real(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    static const auto real = Entry<void (*)(struct curl_slist*)>("curl_slist_free_all");
    if (real != nullptr) {
        real(list);
    }
}

const char* curl_easy_strerror(CURLcode code) {
    static const auto real = Entry<const char* (*)(CURLcode)>("curl_easy_strerror");
    return real != nullptr ? real(code) : "libcurl is not available";
}

// Called by libcurl's TLS set-up, so libssl is loaded by then (as libcurl's own library).
X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* context) {
    static const auto real = reinterpret_cast<X509_STORE* (*)(const SSL_CTX*)>(
        SYS_LibrarySymbol(UPDATE_SSL_SONAME, "SSL_CTX_get_cert_store"));
    return real != nullptr ? real(context) : nullptr;
}

}  // extern "C"
