// libcurl, opened at the first HTTP request (platform/lazy/lazy_library.hpp).

// The type-checking macros of curl.h would hide the two variadic functions defined below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/lazy/lazy_library.hpp"

namespace {
constexpr const char* CURL_LIB = "libcurl.so.4";
}  // namespace

LIREVO_LAZY_FORWARD(CURL_LIB, CURLcode, curl_global_init, (long flags), (flags))
LIREVO_LAZY_FORWARD(CURL_LIB, curl_version_info_data*, curl_version_info, (CURLversion age), (age))
LIREVO_LAZY_FORWARD(CURL_LIB, CURL*, curl_easy_init, (void), ())
LIREVO_LAZY_FORWARD(CURL_LIB, void, curl_easy_cleanup, (CURL * curl), (curl))
LIREVO_LAZY_FORWARD(CURL_LIB, void, curl_easy_reset, (CURL * curl), (curl))
LIREVO_LAZY_FORWARD(CURL_LIB, CURLcode, curl_easy_perform, (CURL * curl), (curl))
LIREVO_LAZY_FORWARD(CURL_LIB, const char*, curl_easy_strerror, (CURLcode code), (code))
LIREVO_LAZY_FORWARD(CURL_LIB, curl_slist*, curl_slist_append, (curl_slist * list, const char* data),
                    (list, data))
LIREVO_LAZY_FORWARD(CURL_LIB, void, curl_slist_free_all, (curl_slist * list), (list))

// An option's number says the type of its one argument, as libcurl itself reads it.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static const auto real =
        reinterpret_cast<decltype(&::curl_easy_setopt)>(lirevo::lazy::symbol(CURL_LIB, __func__));
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(curl, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = real(curl, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        result = real(curl, option, va_arg(arguments, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(curl, option, va_arg(arguments, curl_off_t));
    } else {
        result = real(curl, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

// Every piece of information is written through the one pointer it is given.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static const auto real =
        reinterpret_cast<decltype(&::curl_easy_getinfo)>(lirevo::lazy::symbol(CURL_LIB, __func__));
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = real(curl, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}
