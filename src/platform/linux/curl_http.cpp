/*
 * Sends blocking HTTP and HTTPS requests through libcurl's easy interface. A request checks the
 * address, takes a handle that is either new or from the idle pool, sets every option on it, runs
 * the transfer and turns the outcome into a response or a NetError. While the transfer runs,
 * libcurl calls back with header lines and body pieces, which fill a Transfer on the stack of
 * perform. Only the pool is shared between requests, and its lock is not held during a transfer,
 * so requests can run side by side on separate handles.
 */
#include "platform/linux/curl_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace lirevo::linux_backend {

namespace detail {
// Idle handles kept for their open connections (requests with keep_connection): a window that
// opens in a new language asks for its texts one after another, and a kept connection saves
// a handshake each time.
inline constexpr std::size_t IDLE_HANDLES_MAX = 4;
}  // namespace detail

namespace {

// libcurl, once per process, before any thread uses it.
void init_curl() {
    // Clients made at the same time wait here until the first has finished the setup, so none
    // creates a handle before libcurl is ready.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Folds the case of ASCII letters in text only, as in 'H' (72) + 32 = 'h' (104), so prefix must be
// given in lower case.
bool starts_with_lower(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != prefix[i]) return false;
    }
    return true;
}

// With equal sizes the prefix test covers the whole name. As above, b must be in lower case.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_lower(a, b);
}

// The result points into the caller's characters and lives no longer than they do. The back also
// loses the CR LF that ends a header line.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The encodings of the list that this libcurl can decode, in order.
std::string decodable(std::string_view list) {
    const long features = curl_version_info(CURLVERSION_NOW)->features;
    std::string out;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = trim(list.substr(0, comma));
        // Without a comma, substr(0, npos) above took the whole rest, and the emptied list ends
        // the loop. On a libcurl without brotli, "gzip, br" comes out as "gzip".
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item.empty()) continue;
        if (same_name(item, "br") && (features & CURL_VERSION_BROTLI) == 0) continue;
        if (same_name(item, "zstd") && (features & CURL_VERSION_ZSTD) == 0) continue;
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// The state of one transfer, handed to both callbacks as their user pointer. Its cap must be set
// before the transfer starts, as the default of 0 lets no body byte through.
struct Transfer {
    std::size_t cap = 0;
    bool over_cap = false;
    HttpResponse response;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // The body grows only after this test, so its size stays within cap and the subtraction cannot
    // wrap. With a cap of 10 and 7 bytes held, 3 more pass and 4 end the transfer.
    if (bytes > transfer->cap - transfer->response.body.size()) {
        transfer->over_cap = true;
        return 0;  // ends the transfer
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

// Keeps the headers of the last answer only: a redirect or an interim answer starts anew.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        transfer->response.headers.clear();
        return bytes;
    }
    const std::size_t colon = line.find(':');
    // The blank line that closes the headers has no colon and is skipped. It still reports its
    // full length, since any other count would make libcurl abort.
    if (colon == std::string_view::npos || colon == 0) return bytes;
    transfer->response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    return bytes;
}

NetErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return NetErrorKind::invalid_request;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return NetErrorKind::resolve;
        case CURLE_COULDNT_CONNECT:
            return NetErrorKind::connect;
        // The connect, total and stall limits all end in this one code, so the caller cannot tell
        // them apart by kind.
        case CURLE_OPERATION_TIMEDOUT:
            return NetErrorKind::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return NetErrorKind::tls;
        case CURLE_FILESIZE_EXCEEDED:
            return NetErrorKind::too_large;
        default:
            return NetErrorKind::failed;
    }
}

class CurlHttpClient final : public HttpClient {
  public:
    CurlHttpClient() { init_curl(); }
    // Frees the idle handles only and takes no lock, so no send may still be running.
    ~CurlHttpClient() override {
        for (CURL* handle : idle_) curl_easy_cleanup(handle);
    }

    NetResult<HttpResponse> send(const HttpRequest& request) override {
        const char* scheme = starts_with_lower(request.url, "https://")  ? "https"
                             : starts_with_lower(request.url, "http://") ? "http"
                                                                         : nullptr;
        if (scheme == nullptr) {
            return NetError{NetErrorKind::invalid_request, "the address is not http or https"};
        }
        CurlHandle curl = take(request.keep_connection);
        if (!curl) return NetError{NetErrorKind::failed, "cannot start a request"};
        NetResult<HttpResponse> result = perform(curl.get(), request, scheme);
        if (request.keep_connection) give_back(std::move(curl));
        return result;
    }

  private:
    CurlHandle take(bool pooled) {
        if (pooled) {
            std::lock_guard lock(mutex_);
            // The handle returned last goes out first, as its connection has been idle for the
            // shortest time.
            if (!idle_.empty()) {
                CurlHandle handle(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        return CurlHandle(curl_easy_init());
    }

    void give_back(CurlHandle handle) {
        curl_easy_reset(handle.get());  // keeps the open connections, drops every option
        std::lock_guard lock(mutex_);
        // When the pool is full the handle keeps its owner and is cleaned up on return, which
        // closes its connections.
        if (idle_.size() < detail::IDLE_HANDLES_MAX) idle_.push_back(handle.release());
    }

    static NetResult<HttpResponse> perform(CURL* c, const HttpRequest& request,
                                           const char* scheme) {
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        const auto add = [&](const std::string& line) {
            // On failure the old list stays valid and owned. On success the head is usually the
            // same pointer, so it must be released before reset, which would otherwise free the
            // list just grown.
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown == nullptr) return false;
            headers.release();
            headers.reset(grown);
            return true;
        };
        std::string agent;
        for (const HttpHeader& header : request.headers) {
            // The agent goes through its own option instead of the list. If several are given, the
            // last one wins.
            if (same_name(header.name, "user-agent")) {
                agent = header.value;
            } else if (!add(header.name + ": " + header.value)) {
                return NetError{NetErrorKind::failed, "out of memory"};
            }
        }
        // No 100-continue round trip before a body.
        if (!add("Expect:")) return NetError{NetErrorKind::failed, "out of memory"};

        Transfer transfer;
        transfer.cap = request.max_body_bytes;
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme);
        if (request.max_redirects > 0) {
            // Redirects must keep the scheme of the first address, so an https request cannot be
            // led on to plain http.
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(request.max_redirects));
        } else {
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        }
        // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout.count()));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(request.total_timeout.count()));
        if (request.stall_timeout.count() > 0) {
            // libcurl counts this limit in whole seconds and takes 0 as off, so the value is
            // rounded up: 1500 becomes 2 and 1 becomes 1. The transfer ends when it stays below
            // one byte a second for that long.
            const long seconds =
                std::max<long>(1, long((request.stall_timeout.count() + 999) / 1000));
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
        }
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string ca_file = request.ca_file.string();
        if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        if (request.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        } else if (request.method != "GET") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // An empty POST needs its fields set too, or libcurl would ask its read callback for the
        // body. The body is not copied, so the request must outlive the transfer, and the explicit
        // size lets it hold zero bytes.
        if (request.method == "POST" || !request.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        }
        if (!agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        std::string encodings;
        if (request.accept_encoding) {
            encodings = decodable(*request.accept_encoding);
            // An empty list asks for every encoding this libcurl decodes.
            curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, encodings.c_str());
        }
        // Refuses an answer whose announced length is too big before its body is read. on_body
        // still counts what arrives, for answers that announce no length or grow when decoded.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_body_bytes));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

        const CURLcode code = curl_easy_perform(c);
        // The handle may go back to the pool: nothing of this call may stay in it.
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        // Must come before the general error test: a stop by on_body reaches us as a write error,
        // which kind_of would report as a plain failure.
        if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
            return NetError{
                NetErrorKind::too_large,
                "the answer is over " + std::to_string(request.max_body_bytes) + " bytes"};
        }
        if (code != CURLE_OK) return NetError{kind_of(code), curl_easy_strerror(code), error};
        // A status such as 404 or 500 is not an error here and is returned as a normal response.
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = int(status);
        return std::move(transfer.response);
    }

    std::mutex mutex_;
    // Owns its handles as raw pointers. A handle in use is never listed, so no two transfers share
    // one.
    std::vector<CURL*> idle_;
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_http_client() { return std::make_shared<CurlHttpClient>(); }

}  // namespace lirevo::linux_backend
