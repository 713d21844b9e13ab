#pragma once
// An HTTP client: one request, one answer, every wait bounded.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/net_result.hpp"

namespace lirevo {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST", ...
    std::string url;             // http:// or https:// only
    // Sent in order after the client's own; a User-Agent among them is sent as the client's.
    std::vector<HttpHeader> headers;
    std::string body;  // sent with POST (and with other methods when not empty)
    // The encodings asked for, whose answers are decoded: nullopt asks for none; "" for every
    // one the client can decode; otherwise this list ("gzip, deflate, br") less those it
    // cannot decode.
    std::optional<std::string> accept_encoding;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds total_timeout{20000};  // the whole request, connect included
    // The request fails when no byte arrives for this long (whole seconds, rounded up); zero:
    // only the total bound applies.
    std::chrono::milliseconds stall_timeout{0};
    std::size_t max_body_bytes = 8u << 20;  // the answer's body, decoded
    int max_redirects = 0;                  // followed only to the same scheme
    // Extra certificate authority file (PEM) trusted besides the system store.
    std::filesystem::path ca_file;
    // The connection may stay open for a later request to the same host.
    bool keep_connection = false;
};

struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;  // of the final answer, in order, values trimmed
    std::string body;

    // The first header of that name (any case), or nullopt.
    std::optional<std::string> header(std::string_view name) const {
        for (const HttpHeader& h : headers) {
            if (h.name.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; same && i < name.size(); ++i) {
                const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
                same = lower(h.name[i]) == lower(name[i]);
            }
            if (same) return h.value;
        }
        return std::nullopt;
    }
};

// Answers with an error kind when the request did not complete: timeout, resolve, connect,
// tls, too_large (body over max_body_bytes), invalid_request (not http or https), failed.
// Any status is an answer. Certificates and host names are checked against the system's
// store (and ca_file). Safe to use from many threads at once.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual NetResult<HttpResponse> send(const HttpRequest& request) = 0;
};

// The text with every byte outside A-Z a-z 0-9 - . _ ~ and the bytes of `keep` written as %XX
// (upper-case hex): a query or form value, or with keep "/" a path of an address.
inline std::string percent_encode(std::string_view text, std::string_view keep = {}) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        const bool unreserved = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || keep.find(c) != std::string_view::npos;
        if (unreserved) {
            result += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += HEX[byte >> 4];
            result += HEX[byte & 0x0F];
        }
    }
    return result;
}

}  // namespace lirevo
