#include "speech/online_voice_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "base/service_config.hpp"
#include "speech/online_voice_protocol.hpp"

namespace lirevo {

namespace detail {
// How long the closing handshake after turn.end may take; its failure does not matter.
constexpr std::chrono::milliseconds CLOSE_GRACE{1000};
// Room for the header block of a binary message on top of the audio it may still carry.
constexpr std::size_t BINARY_HEADER_ALLOWANCE = 2 + 0xFFFF;
// Redirects the voice list follows, never to another scheme.
constexpr long VOICE_LIST_MAX_REDIRECTS = 3;
constexpr int HTTP_OK = 200;
}  // namespace detail

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace vp = voice_protocol;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<std::int64_t> clock_skew{0};

std::int64_t local_unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The time the access token is built from: the local clock with the learned correction.
std::int64_t token_unix_seconds() { return local_unix_seconds() + clock_skew.load(); }

void learn_clock_skew(std::int64_t service_unix_seconds) {
    clock_skew.store(service_unix_seconds - local_unix_seconds());
}

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The token and the browser version go into the URL and into headers: they are checked
// to be what they claim, so that a damaged services file cannot change a request's shape.
void check_config(const OnlineVoiceConfig& config) {
    if (config.url.empty()) throw OnlineVoiceError("Online voice service is not configured");
    if (config.trusted_client_token.empty() ||
        !std::all_of(config.trusted_client_token.begin(), config.trusted_client_token.end(),
                     is_alnum)) {
        throw OnlineVoiceError("Online voice service: the trusted client token is not valid");
    }
    const std::string& version = config.browser_version;
    const bool version_ok = !version.empty() && version.front() != '.' && version.back() != '.' &&
                            std::all_of(version.begin(), version.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (!version_ok) {
        throw OnlineVoiceError("Online voice service: the browser version is not valid");
    }
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string result;
    for (char c : text) {
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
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

std::string query_pair(std::string_view name, std::string_view value) {
    std::string text(name);
    text += '=';
    text += percent_encode(value);
    return text;
}

std::string synthesis_target(const OnlineVoiceConfig& config, std::int64_t now) {
    std::string target(vp::SYNTHESIS_PATH);
    target += '?';
    target += query_pair(vp::SYNTHESIS_TOKEN_PARAM, config.trusted_client_token);
    target += '&';
    target += query_pair(vp::GEC_PARAM, vp::sec_ms_gec(now, config.trusted_client_token));
    target += '&';
    target += query_pair(vp::GEC_VERSION_PARAM, vp::sec_ms_gec_version(config.browser_version));
    target += '&';
    target += query_pair(vp::CONNECTION_ID_PARAM, vp::random_uuid_hex());
    return target;
}

std::string voice_list_url(const OnlineVoiceConfig& config, const OnlineVoiceAddress& address,
                           std::int64_t now) {
    std::string url = address.tls ? "https://" : "http://";
    url += address.authority;
    url += vp::VOICE_LIST_PATH;
    url += '?';
    url += query_pair(vp::VOICE_LIST_TOKEN_PARAM, config.trusted_client_token);
    url += '&';
    url += query_pair(vp::GEC_PARAM, vp::sec_ms_gec(now, config.trusted_client_token));
    url += '&';
    url += query_pair(vp::GEC_VERSION_PARAM, vp::sec_ms_gec_version(config.browser_version));
    return url;
}

// The browser headers of every request except the two that the transports set themselves
// (User-Agent and Accept-Encoding), as name and value.
std::vector<std::pair<std::string, std::string>> browser_headers() {
    return {{"Pragma", std::string(vp::PRAGMA)},
            {"Cache-Control", std::string(vp::CACHE_CONTROL)},
            {"Origin", std::string(vp::ORIGIN)},
            {"Accept-Language", std::string(vp::ACCEPT_LANGUAGE)},
            {"Cookie", vp::cookie_header(vp::random_hex(vp::MUID_DIGITS, true))}};
}

std::string describe(const OnlineVoiceAddress& address) {
    return address.host + ":" + address.port;
}

// Name resolution on a thread of its own, so that a slow resolver cannot hold the caller past
// its deadline: the thread is left to finish on its own when the deadline passes first.
std::vector<tcp::endpoint> resolve(const OnlineVoiceAddress& address, Clock::time_point deadline) {
    beast::error_code ec;
    const asio::ip::address literal = asio::ip::make_address(address.host, ec);
    if (!ec) return {tcp::endpoint(literal, static_cast<unsigned short>(std::stoul(address.port)))};

    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::vector<tcp::endpoint> endpoints;
        std::string error;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, host = address.host, service = address.port] {
        // A synchronous resolver of its own: nothing is left behind in the caller's
        // io_context if the caller stops waiting.
        asio::io_context context;
        tcp::resolver resolver(context);
        beast::error_code failure;
        const auto results = resolver.resolve(host, service, failure);
        std::vector<tcp::endpoint> endpoints;
        std::string error;
        if (failure) {
            error = failure.message();
        } else {
            for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        }
        std::lock_guard lock(shared->mutex);
        shared->endpoints = std::move(endpoints);
        shared->error = std::move(error);
        shared->done = true;
        shared->done_cv.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    if (!shared->done_cv.wait_until(lock, deadline, [&] { return shared->done; })) {
        throw OnlineVoiceError("Online voice service: looking up " + address.host + " timed out");
    }
    if (shared->endpoints.empty()) {
        throw OnlineVoiceError("Online voice service: cannot find " + address.host +
                               (shared->error.empty() ? "" : ": " + shared->error));
    }
    return shared->endpoints;
}

// Runs one asynchronous operation on the io_context until it completes or the deadline
// passes; at the deadline the socket is closed, which ends the operation, and the wait
// throws. Every operation of a request goes through here, so none can hang.
class Waiter {
  public:
    Waiter(asio::io_context& ioc, std::function<void()> abort)
        : ioc_(ioc), abort_(std::move(abort)) {}

    // `start` gets a callable `complete(error_code)` to hand to the operation's handler.
    template <class Start>
    beast::error_code wait(Clock::time_point deadline, const std::string& timeout_message,
                           Start&& start) {
        struct State {
            bool done = false;
            beast::error_code ec;
        };
        auto state = std::make_shared<State>();
        start([state](beast::error_code ec) {
            state->ec = ec;
            state->done = true;
        });
        while (!state->done) {
            if (ioc_.stopped()) ioc_.restart();
            if (ioc_.run_one_until(deadline) == 0 && !state->done && Clock::now() >= deadline) {
                abort_();
                // The closed socket completes the operation at once; wait for it a moment so
                // nothing is left running on this io_context.
                const auto drain_end = Clock::now() + std::chrono::seconds(1);
                while (!state->done && Clock::now() < drain_end) {
                    if (ioc_.stopped()) ioc_.restart();
                    ioc_.run_one_until(drain_end);
                }
                throw OnlineVoiceError(timeout_message);
            }
        }
        return state->ec;
    }

  private:
    asio::io_context& ioc_;
    std::function<void()> abort_;
};

struct AttemptResult {
    bool forbidden = false;                    // the upgrade was answered with 403
    std::optional<std::int64_t> service_time;  // that answer's Date, when it had one
};

// Everything one synthesis call shares between its attempts.
struct Request {
    const OnlineVoiceConfig& config;
    const OnlineVoiceAddress& address;
    Clock::time_point deadline;  // the whole call
    const std::string& text;
    const std::string& voice;
    const std::string& rate;
    const std::filesystem::path& out;
    std::vector<WordTiming>* words;
};

Clock::time_point earlier(Clock::time_point a, Clock::time_point b) { return a < b ? a : b; }

template <class Ws>
AttemptResult run_attempt(asio::io_context& ioc, Ws& ws, const Request& request) {
    constexpr bool TLS = !std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>;
    const OnlineVoiceConfig& config = request.config;
    const std::string where = describe(request.address);
    Waiter waiter(ioc, [&ws] {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    });
    const auto step_deadline = [&](milliseconds bound, const char* what) {
        const Clock::time_point own = Clock::now() + bound;
        if (request.deadline <= own) {
            return std::pair{request.deadline,
                             "Online voice service: the request took longer than " +
                                 std::to_string(config.request_timeout.count()) + " ms"};
        }
        return std::pair{own, std::string("Online voice service: ") + what + " took longer than " +
                                  std::to_string(bound.count()) + " ms"};
    };

    // Connection, TLS and upgrade share the connect bound.
    const auto [connect_deadline, connect_timeout] =
        step_deadline(config.connect_timeout, "connecting");
    const std::vector<tcp::endpoint> endpoints = resolve(request.address, connect_deadline);
    beast::error_code ec = waiter.wait(connect_deadline, connect_timeout, [&](auto complete) {
        beast::get_lowest_layer(ws).async_connect(
            endpoints, [complete](beast::error_code e, const tcp::endpoint&) { complete(e); });
    });
    if (ec) {
        throw OnlineVoiceError("Online voice service: cannot connect to " + where + ": " +
                               ec.message());
    }
    // The requests are small messages written back to back: do not hold them for an ACK.
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);

    if constexpr (TLS) {
        SSL* ssl_handle = ws.next_layer().native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
        beast::error_code not_ip;
        asio::ip::make_address(request.address.host, not_ip);
        bool named = false;
        if (not_ip) {
            // A name: tell the server which one (SNI) and check the certificate is for it.
            named = SSL_set_tlsext_host_name(ssl_handle, request.address.host.c_str()) == 1;
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            named =
                named && X509_VERIFY_PARAM_set1_host(param, request.address.host.c_str(), 0) == 1;
        } else {
            named = X509_VERIFY_PARAM_set1_ip_asc(param, request.address.host.c_str()) == 1;
        }
        if (!named)
            throw OnlineVoiceError("Online voice service: cannot check the certificate's name");
        ec = waiter.wait(connect_deadline, connect_timeout, [&](auto complete) {
            ws.next_layer().async_handshake(ssl::stream_base::client,
                                            [complete](beast::error_code e) { complete(e); });
        });
        if (ec) {
            throw OnlineVoiceError("Online voice service: secure connection to " + where +
                                   " failed: " + ec.message());
        }
    }

    ws.set_option(websocket::stream_base::decorator([&config](websocket::request_type& upgrade) {
        upgrade.set(http::field::user_agent, vp::user_agent(config.browser_version));
        upgrade.set(http::field::accept_encoding, std::string(vp::ACCEPT_ENCODING));
        for (const auto& [name, value] : browser_headers()) upgrade.set(name, value);
    }));
    websocket::response_type response;
    const std::string target = synthesis_target(config, token_unix_seconds());
    ec = waiter.wait(connect_deadline, connect_timeout, [&](auto complete) {
        ws.async_handshake(response, request.address.authority, target,
                           [complete](beast::error_code e) { complete(e); });
    });
    if (ec == websocket::error::upgrade_declined) {
        if (response.result_int() == unsigned(vp::HTTP_FORBIDDEN)) {
            AttemptResult result;
            result.forbidden = true;
            const auto date = response.find(http::field::date);
            if (date != response.end()) {
                result.service_time = vp::parse_http_date(
                    std::string_view(date->value().data(), date->value().size()));
            }
            return result;
        }
        throw OnlineVoiceError("Online voice service refused the connection with status " +
                               std::to_string(response.result_int()));
    }
    if (ec) throw OnlineVoiceError("Online voice service: the upgrade failed: " + ec.message());

    // The two requests.
    const bool want_words = request.words != nullptr;
    const std::int64_t now = token_unix_seconds();
    const std::string messages[] = {vp::build_config_message(want_words, now),
                                    vp::build_ssml_message(vp::random_uuid_hex(), request.voice,
                                                           request.rate, request.text, now)};
    ws.text(true);
    for (const std::string& message : messages) {
        const auto [deadline, timeout] = step_deadline(config.read_timeout, "sending");
        ec = waiter.wait(deadline, timeout, [&](auto complete) {
            ws.async_write(asio::buffer(message),
                           [complete](beast::error_code e, std::size_t) { complete(e); });
        });
        if (ec) throw OnlineVoiceError("Online voice service: sending failed: " + ec.message());
    }

    // The answer, up to turn.end.
    std::ofstream audio(request.out, std::ios::binary | std::ios::app);
    if (!audio) throw OnlineVoiceError("Cannot write the audio file " + request.out.string());
    std::size_t audio_bytes = 0;
    std::vector<WordTiming> words;
    beast::flat_buffer buffer;
    for (;;) {
        ws.read_message_max(
            std::max(config.max_message_bytes,
                     config.max_audio_bytes - audio_bytes + detail::BINARY_HEADER_ALLOWANCE));
        buffer.clear();
        const auto [deadline, timeout] =
            step_deadline(config.read_timeout, "waiting for the service");
        ec = waiter.wait(deadline, timeout, [&](auto complete) {
            ws.async_read(buffer, [complete](beast::error_code e, std::size_t) { complete(e); });
        });
        if (ec == websocket::error::message_too_big) {
            throw OnlineVoiceError("Online voice service sent a message over the size limit");
        }
        if (ec) {
            throw OnlineVoiceError(
                "Online voice service closed the connection before the end of the turn: " +
                ec.message());
        }
        const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (ws.got_text()) {
            if (data.size() > config.max_message_bytes) {
                throw OnlineVoiceError(
                    "Online voice service sent a text message over the size limit");
            }
            const auto message = vp::parse_text_message(data);
            const std::string path = message ? message->path() : std::string();
            if (path.empty())
                throw OnlineVoiceError("Online voice service sent an unreadable message");
            if (path == vp::PATH_TURN_END) break;
            if (path == vp::PATH_METADATA && want_words) {
                auto found = vp::parse_word_boundaries(message->body);
                if (!found)
                    throw OnlineVoiceError("Online voice service sent unreadable word boundaries");
                words.insert(words.end(), std::make_move_iterator(found->begin()),
                             std::make_move_iterator(found->end()));
            }
            // turn.start, response and messages of other paths carry nothing we use.
        } else {
            const auto message = vp::parse_binary_message(data);
            const std::string path = message ? message->path() : std::string();
            if (path.empty())
                throw OnlineVoiceError("Online voice service sent an unreadable audio message");
            if (path != vp::PATH_AUDIO) continue;
            if (message->body.size() > config.max_audio_bytes - audio_bytes) {
                throw OnlineVoiceError("Online voice service sent more audio than the limit of " +
                                       std::to_string(config.max_audio_bytes) + " bytes");
            }
            audio.write(message->body.data(), std::streamsize(message->body.size()));
            if (!audio)
                throw OnlineVoiceError("Cannot write the audio file " + request.out.string());
            audio_bytes += message->body.size();
        }
    }
    audio.close();
    if (!audio) throw OnlineVoiceError("Cannot write the audio file " + request.out.string());
    if (audio_bytes == 0) throw OnlineVoiceError("Online voice service sent no audio");

    // A polite close; the audio is complete whatever happens here.
    try {
        const Clock::time_point close_deadline =
            earlier(request.deadline, Clock::now() + detail::CLOSE_GRACE);
        waiter.wait(close_deadline, "close", [&](auto complete) {
            ws.async_close(websocket::close_code::normal,
                           [complete](beast::error_code e) { complete(e); });
        });
    } catch (const OnlineVoiceError&) {
        // The audio is complete; only the goodbye was lost.
    }
    if (request.words != nullptr) {
        request.words->insert(request.words->end(), std::make_move_iterator(words.begin()),
                              std::make_move_iterator(words.end()));
    }
    return {};
}

AttemptResult attempt_synthesis(const Request& request) {
    asio::io_context ioc;
    if (!request.address.tls) {
        websocket::stream<beast::tcp_stream> ws(ioc);
        return run_attempt(ioc, ws, request);
    }
    ssl::context context(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_default_verify_paths();
    if (!request.config.ca_file.empty()) {
        beast::error_code ec;
        context.load_verify_file(request.config.ca_file.string(), ec);
        if (ec) {
            throw OnlineVoiceError("Online voice service: cannot read the certificate file " +
                                   request.config.ca_file.string() + ": " + ec.message());
        }
    }
    context.set_verify_mode(ssl::verify_peer);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, context);
    return run_attempt(ioc, ws, request);
}

// libcurl, once per process, before any thread uses it.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct VoiceListTransfer {
    std::size_t cap = 0;
    std::string body;
    bool over_cap = false;
    std::optional<std::int64_t> date;
};

std::size_t on_voice_list_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<VoiceListTransfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes > transfer->cap - transfer->body.size()) {
        transfer->over_cap = true;
        return 0;  // ends the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

std::size_t on_voice_list_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<VoiceListTransfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    constexpr std::string_view NAME = "date:";
    if (line.size() > NAME.size()) {
        std::string lower(line.substr(0, NAME.size()));
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (lower == NAME) {
            line.remove_prefix(NAME.size());
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.remove_suffix(1);
            transfer->date = vp::parse_http_date(line);
        }
    }
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::int64_t online_voice_clock_skew() { return clock_skew.load(); }
void set_online_voice_clock_skew(std::int64_t seconds) { clock_skew.store(seconds); }

OnlineVoiceAddress parse_online_voice_address(const std::string& url) {
    OnlineVoiceAddress address;
    std::string_view rest(url);
    if (rest.starts_with("wss://")) {
        address.tls = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("ws://")) {
        address.tls = false;
        rest.remove_prefix(5);
    } else {
        throw OnlineVoiceError("Online voice service address must begin with wss:// or ws://: " +
                               url);
    }
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string_view::npos) {
        throw OnlineVoiceError("Online voice service address is not a plain host and port: " + url);
    }
    address.authority = std::string(rest);
    std::string_view port;
    if (rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            throw OnlineVoiceError("Bad online voice service address: " + url);
        address.host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                throw OnlineVoiceError("Bad online voice service address: " + url);
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = rest.find(':');
        address.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
        if (colon != std::string_view::npos && port.empty()) {
            throw OnlineVoiceError("Bad online voice service address: " + url);
        }
    }
    if (address.host.empty()) throw OnlineVoiceError("Bad online voice service address: " + url);
    if (port.empty()) {
        address.port = address.tls ? "443" : "80";
    } else {
        const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                                return c >= '0' && c <= '9';
                            });
        if (!digits || std::stoul(std::string(port)) == 0 ||
            std::stoul(std::string(port)) > 65535) {
            throw OnlineVoiceError("Bad port in the online voice service address: " + url);
        }
        address.port = std::string(port);
    }
    return address;
}

OnlineVoiceConfig online_voice_config_from_services() {
    OnlineVoiceConfig config;
    config.url = service_setting("voice", "url");
    config.trusted_client_token = service_setting("voice", "trusted_client_token");
    config.browser_version = service_setting("voice", "browser_version");
    config.ca_file = service_setting("voice", "ca_file");
    return config;
}

struct OnlineVoiceClient::Impl {
    OnlineVoiceConfig config;
};

OnlineVoiceClient::OnlineVoiceClient(OnlineVoiceConfig config)
    : impl_(std::make_unique<Impl>(Impl{std::move(config)})) {}
OnlineVoiceClient::~OnlineVoiceClient() = default;

void OnlineVoiceClient::synthesize(const std::string& text, const std::string& voice,
                                   const std::string& rate, const std::filesystem::path& out,
                                   std::vector<WordTiming>* words) {
    const OnlineVoiceConfig& config = impl_->config;
    try {
        check_config(config);
        const OnlineVoiceAddress address = parse_online_voice_address(config.url);
        if (!vp::is_valid_rate(rate)) throw OnlineVoiceError("Not a speech rate: " + rate);
        if (!vp::is_valid_voice_name(voice)) throw OnlineVoiceError("Not a voice name: " + voice);
        const Request request{
            config, address, Clock::now() + config.request_timeout, text, voice, rate, out, words};
        for (int attempt = 0;; ++attempt) {
            const AttemptResult result = attempt_synthesis(request);
            if (!result.forbidden) return;
            if (attempt >= vp::RETRIES_AFTER_403 || !result.service_time) {
                throw OnlineVoiceError("Online voice service refused the connection (403)");
            }
            learn_clock_skew(*result.service_time);
        }
    } catch (const OnlineVoiceError&) {
        throw;
    } catch (const std::exception& e) {
        throw OnlineVoiceError(std::string("Online voice service: ") + e.what());
    }
}

std::vector<std::string> OnlineVoiceClient::voice_list() {
    const OnlineVoiceConfig& config = impl_->config;
    check_config(config);
    const OnlineVoiceAddress address = parse_online_voice_address(config.url);
    init_curl();
    const Clock::time_point deadline = Clock::now() + config.request_timeout;
    VoiceListTransfer transfer;
    for (int attempt = 0;; ++attempt) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw OnlineVoiceError("Online voice list: the request timed out");
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) throw OnlineVoiceError("Online voice list: cannot start a request");
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        for (const auto& [name, value] : browser_headers()) {
            curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
            if (grown == nullptr) throw OnlineVoiceError("Online voice list: out of memory");
            headers.release();
            headers.reset(grown);
        }
        transfer = VoiceListTransfer{};
        transfer.cap = config.max_voice_list_bytes;
        char error[CURL_ERROR_SIZE] = {};
        const std::string url = voice_list_url(config, address, token_unix_seconds());
        const std::string agent = vp::user_agent(config.browser_version);
        const char* scheme = address.tls ? "https" : "http";
        const long read_seconds =
            std::max<long>(1, long((config.read_timeout.count() + 999) / 1000));
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, detail::VOICE_LIST_MAX_REDIRECTS);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(config.connect_timeout.count()));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, read_seconds);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string ca_file = config.ca_file.string();
        if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        // The browser's Accept-Encoding, less what this libcurl cannot decode.
        const int features = curl_version_info(CURLVERSION_NOW)->features;
        std::vector<std::string_view> decodable = {"gzip", "deflate"};
        if (features & CURL_VERSION_BROTLI) decodable.push_back("br");
        if (features & CURL_VERSION_ZSTD) decodable.push_back("zstd");
        const std::string encodings = vp::accept_encoding_within(decodable);
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, encodings.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_voice_list_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_voice_list_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        const CURLcode rc = curl_easy_perform(c);
        if (transfer.over_cap) {
            throw OnlineVoiceError("Online voice list is larger than " +
                                   std::to_string(config.max_voice_list_bytes) + " bytes");
        }
        if (rc != CURLE_OK) {
            throw OnlineVoiceError(std::string("Online voice list: ") +
                                   (error[0] != '\0' ? error : curl_easy_strerror(rc)));
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status == vp::HTTP_FORBIDDEN && attempt < vp::RETRIES_AFTER_403 && transfer.date) {
            learn_clock_skew(*transfer.date);
            continue;
        }
        if (status != detail::HTTP_OK) {
            throw OnlineVoiceError("Online voice list: the service answered with status " +
                                   std::to_string(status));
        }
        break;
    }

    const nlohmann::json list = nlohmann::json::parse(transfer.body, nullptr, false);
    if (list.is_discarded() || !list.is_array()) {
        throw OnlineVoiceError("Online voice list is not a JSON array");
    }
    std::vector<std::string> names;
    for (const auto& record : list) {
        if (!record.is_object()) continue;
        const auto name = record.find("ShortName");
        if (name != record.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

}  // namespace lirevo
