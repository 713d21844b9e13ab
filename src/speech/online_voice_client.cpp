#include "speech/online_voice_client.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/service_config.hpp"
#include "speech/online_voice_protocol.hpp"

namespace lirevo {

namespace detail {
// How long the closing handshake after turn.end may take; its failure does not matter.
constexpr std::chrono::milliseconds CLOSE_GRACE{1000};
// Room for the header block of a binary message on top of the audio it may still carry.
constexpr std::size_t BINARY_HEADER_ALLOWANCE = 2 + 0xFFFF;
// Redirects the voice list follows, never to another scheme.
constexpr int VOICE_LIST_MAX_REDIRECTS = 3;
constexpr int HTTP_OK = 200;
}  // namespace detail

namespace {

namespace vp = voice_protocol;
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

std::string query_pair(std::string_view name, std::string_view value) {
    std::string text(name);
    text += '=';
    text += percent_encode(value);
    return text;
}

std::string synthesis_target(const OnlineVoiceConfig& config, const Digest& digest,
                             std::int64_t now) {
    std::string target(vp::SYNTHESIS_PATH);
    target += '?';
    target += query_pair(vp::SYNTHESIS_TOKEN_PARAM, config.trusted_client_token);
    target += '&';
    target += query_pair(vp::GEC_PARAM, vp::sec_ms_gec(now, config.trusted_client_token, digest));
    target += '&';
    target += query_pair(vp::GEC_VERSION_PARAM, vp::sec_ms_gec_version(config.browser_version));
    target += '&';
    target += query_pair(vp::CONNECTION_ID_PARAM, vp::random_uuid_hex(digest));
    return target;
}

std::string voice_list_url(const OnlineVoiceConfig& config, const OnlineVoiceAddress& address,
                           const Digest& digest, std::int64_t now) {
    std::string url = address.tls ? "https://" : "http://";
    url += address.authority;
    url += vp::VOICE_LIST_PATH;
    url += '?';
    url += query_pair(vp::VOICE_LIST_TOKEN_PARAM, config.trusted_client_token);
    url += '&';
    url += query_pair(vp::GEC_PARAM, vp::sec_ms_gec(now, config.trusted_client_token, digest));
    url += '&';
    url += query_pair(vp::GEC_VERSION_PARAM, vp::sec_ms_gec_version(config.browser_version));
    return url;
}

// The browser headers of every request except the two that differ between the voice list and
// the upgrade (User-Agent and Accept-Encoding), as name and value.
std::vector<HttpHeader> browser_headers(const Digest& digest) {
    return {{"Pragma", std::string(vp::PRAGMA)},
            {"Cache-Control", std::string(vp::CACHE_CONTROL)},
            {"Origin", std::string(vp::ORIGIN)},
            {"Accept-Language", std::string(vp::ACCEPT_LANGUAGE)},
            {"Cookie", vp::cookie_header(vp::random_hex(vp::MUID_DIGITS, true, digest))}};
}

std::string describe(const OnlineVoiceAddress& address) {
    return address.host + ":" + address.port;
}

struct AttemptResult {
    bool forbidden = false;                    // the upgrade was answered with 403
    std::optional<std::int64_t> service_time;  // that answer's Date, when it had one
};

// The connections of the syntheses in progress, so that another thread can close them; while
// `cancelled`, no new one is opened.
struct OpenConnections {
    std::mutex mutex;
    bool cancelled = false;
    std::vector<WebSocket*> sockets;
};

// One synthesis's connection in the registry, for as long as it exists.
class RegisteredSocket {
  public:
    RegisteredSocket(OpenConnections& open, std::unique_ptr<WebSocket> ws)
        : open_(open), ws_(std::move(ws)) {
        std::lock_guard lock(open_.mutex);
        if (open_.cancelled) throw OnlineVoiceError("Online voice service: the read was stopped");
        open_.sockets.push_back(ws_.get());
    }
    ~RegisteredSocket() {
        std::lock_guard lock(open_.mutex);
        std::erase(open_.sockets, ws_.get());
    }
    RegisteredSocket(const RegisteredSocket&) = delete;
    RegisteredSocket& operator=(const RegisteredSocket&) = delete;
    WebSocket* operator->() const { return ws_.get(); }

  private:
    OpenConnections& open_;
    std::unique_ptr<WebSocket> ws_;
};

// Everything one synthesis call shares between its attempts.
struct Request {
    const OnlineVoiceConfig& config;
    const OnlineVoiceNetwork& network;
    const OnlineVoiceAddress& address;
    Clock::time_point deadline;  // the whole call
    const std::string& text;
    const std::string& voice;
    const std::string& rate;
    const std::filesystem::path& out;
    std::vector<WordTiming>* words;
    OpenConnections& open;
};

Clock::time_point earlier(Clock::time_point a, Clock::time_point b) { return a < b ? a : b; }

// The bound of one step: its own, or the whole request's when that ends first; with the
// words a time-out of that step is reported in.
struct Step {
    Clock::time_point deadline;
    std::string timeout;
};

AttemptResult attempt_synthesis(const Request& request) {
    const OnlineVoiceConfig& config = request.config;
    const Digest& digest = *request.network.digest;
    const std::string where = describe(request.address);
    const auto step = [&](milliseconds bound, const char* what) {
        const Clock::time_point own = Clock::now() + bound;
        if (request.deadline <= own) {
            return Step{request.deadline, "Online voice service: the request took longer than " +
                                              std::to_string(config.request_timeout.count()) +
                                              " ms"};
        }
        return Step{own, std::string("Online voice service: ") + what + " took longer than " +
                             std::to_string(bound.count()) + " ms"};
    };

    std::unique_ptr<WebSocket> made = request.network.make_websocket();
    if (!made) throw OnlineVoiceError("Online voice service: no connection can be made");
    const RegisteredSocket ws(request.open, std::move(made));

    // Name resolution, connection, TLS and upgrade share the connect bound.
    WebSocketRequest upgrade;
    upgrade.url = (request.address.tls ? "wss://" : "ws://") + request.address.authority +
                  synthesis_target(config, digest, token_unix_seconds());
    upgrade.headers = {{"User-Agent", vp::user_agent(config.browser_version)},
                       {"Accept-Encoding", std::string(vp::ACCEPT_ENCODING)}};
    for (HttpHeader& header : browser_headers(digest)) upgrade.headers.push_back(std::move(header));
    upgrade.ca_file = config.ca_file;
    // The requests are small messages written back to back: do not hold them for an ACK.
    upgrade.no_delay = true;
    const Step connecting = step(config.connect_timeout, "connecting");
    if (const NetResult<void> connected = ws->connect(upgrade, connecting.deadline); !connected) {
        const NetError& e = connected.error();
        switch (e.kind) {
            case NetErrorKind::timeout:
                throw OnlineVoiceError(connecting.timeout);
            case NetErrorKind::resolve_timeout:
                throw OnlineVoiceError("Online voice service: looking up " + request.address.host +
                                       " timed out");
            case NetErrorKind::resolve:
                throw OnlineVoiceError("Online voice service: cannot find " + request.address.host +
                                       (e.message.empty() ? "" : ": " + e.message));
            case NetErrorKind::connect:
                throw OnlineVoiceError("Online voice service: cannot connect to " + where + ": " +
                                       e.message);
            case NetErrorKind::tls:
                throw OnlineVoiceError("Online voice service: secure connection to " + where +
                                       " failed: " + e.message);
            case NetErrorKind::refused:
                if (e.status == vp::HTTP_FORBIDDEN) {
                    AttemptResult result;
                    result.forbidden = true;
                    if (e.date) result.service_time = vp::parse_http_date(*e.date);
                    return result;
                }
                throw OnlineVoiceError("Online voice service refused the connection with status " +
                                       std::to_string(e.status));
            case NetErrorKind::upgrade:
                throw OnlineVoiceError("Online voice service: the upgrade failed: " + e.message);
            default:
                throw OnlineVoiceError("Online voice service: " + e.message);
        }
    }

    // The two requests.
    const bool want_words = request.words != nullptr;
    const std::int64_t now = token_unix_seconds();
    const std::string messages[] = {
        vp::build_config_message(want_words, now),
        vp::build_ssml_message(vp::random_uuid_hex(digest), request.voice, request.rate,
                               request.text, now)};
    for (const std::string& message : messages) {
        const Step sending = step(config.read_timeout, "sending");
        const NetResult<void> sent =
            ws->send(WebSocketMessageKind::text, message, sending.deadline);
        if (!sent && sent.error().kind == NetErrorKind::timeout) {
            throw OnlineVoiceError(sending.timeout);
        }
        if (!sent) {
            throw OnlineVoiceError("Online voice service: sending failed: " + sent.error().message);
        }
    }

    // The answer, up to turn.end.
    std::ofstream audio(request.out, std::ios::binary | std::ios::app);
    if (!audio) throw OnlineVoiceError("Cannot write the audio file " + request.out.string());
    std::size_t audio_bytes = 0;
    std::vector<WordTiming> words;
    for (;;) {
        const std::size_t max_bytes =
            std::max(config.max_message_bytes,
                     config.max_audio_bytes - audio_bytes + detail::BINARY_HEADER_ALLOWANCE);
        const Step waiting = step(config.read_timeout, "waiting for the service");
        const NetResult<WebSocketMessage> received = ws->receive(max_bytes, waiting.deadline);
        if (!received) {
            switch (received.error().kind) {
                case NetErrorKind::timeout:
                    throw OnlineVoiceError(waiting.timeout);
                case NetErrorKind::too_large:
                    throw OnlineVoiceError(
                        "Online voice service sent a message over the size limit");
                default:
                    throw OnlineVoiceError(
                        "Online voice service closed the connection before the end of the "
                        "turn: " +
                        received.error().message);
            }
        }
        const std::string_view data = received->data;
        if (received->kind == WebSocketMessageKind::text) {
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
    ws->close(earlier(request.deadline, Clock::now() + detail::CLOSE_GRACE));
    if (request.words != nullptr) {
        request.words->insert(request.words->end(), std::make_move_iterator(words.begin()),
                              std::make_move_iterator(words.end()));
    }
    return {};
}

void check_network(const OnlineVoiceNetwork& network) {
    if (!network.http || !network.make_websocket || !network.digest) {
        throw OnlineVoiceError("Online voice service: this platform has no network");
    }
}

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
    OnlineVoiceNetwork network;
    OpenConnections open;
};

OnlineVoiceClient::OnlineVoiceClient(OnlineVoiceConfig config, OnlineVoiceNetwork network)
    : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    impl_->network = std::move(network);
}
OnlineVoiceClient::~OnlineVoiceClient() = default;

void OnlineVoiceClient::cancel() {
    std::lock_guard lock(impl_->open.mutex);
    impl_->open.cancelled = true;
    for (WebSocket* ws : impl_->open.sockets) ws->cancel();
}

void OnlineVoiceClient::resume() {
    std::lock_guard lock(impl_->open.mutex);
    impl_->open.cancelled = false;
}

void OnlineVoiceClient::synthesize(const std::string& text, const std::string& voice,
                                   const std::string& rate, const std::filesystem::path& out,
                                   std::vector<WordTiming>* words) {
    const OnlineVoiceConfig& config = impl_->config;
    try {
        check_config(config);
        const OnlineVoiceAddress address = parse_online_voice_address(config.url);
        if (!vp::is_valid_rate(rate)) throw OnlineVoiceError("Not a speech rate: " + rate);
        if (!vp::is_valid_voice_name(voice)) throw OnlineVoiceError("Not a voice name: " + voice);
        check_network(impl_->network);
        const Request request{
            config, impl_->network, address, Clock::now() + config.request_timeout,
            text,   voice,          rate,    out,
            words,  impl_->open};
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
    const OnlineVoiceNetwork& network = impl_->network;
    check_config(config);
    const OnlineVoiceAddress address = parse_online_voice_address(config.url);
    check_network(network);
    const Clock::time_point deadline = Clock::now() + config.request_timeout;
    HttpResponse answer;
    for (int attempt = 0;; ++attempt) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw OnlineVoiceError("Online voice list: the request timed out");
        HttpRequest request;
        request.url = voice_list_url(config, address, *network.digest, token_unix_seconds());
        request.headers = {{"User-Agent", vp::user_agent(config.browser_version)}};
        for (HttpHeader& header : browser_headers(*network.digest)) {
            request.headers.push_back(std::move(header));
        }
        request.accept_encoding = std::string(vp::ACCEPT_ENCODING);
        request.connect_timeout = config.connect_timeout;
        request.total_timeout = left;
        request.stall_timeout = config.read_timeout;
        request.max_body_bytes = config.max_voice_list_bytes;
        request.max_redirects = detail::VOICE_LIST_MAX_REDIRECTS;
        request.ca_file = config.ca_file;
        NetResult<HttpResponse> result = network.http->send(request);
        if (!result) {
            const NetError& e = result.error();
            if (e.kind == NetErrorKind::too_large) {
                throw OnlineVoiceError("Online voice list is larger than " +
                                       std::to_string(config.max_voice_list_bytes) + " bytes");
            }
            throw OnlineVoiceError("Online voice list: " +
                                   (e.detail.empty() ? e.message : e.detail));
        }
        answer = std::move(result).value();
        if (answer.status == vp::HTTP_FORBIDDEN && attempt < vp::RETRIES_AFTER_403) {
            const std::optional<std::string> date = answer.header("Date");
            const std::optional<std::int64_t> service_time =
                date ? vp::parse_http_date(*date) : std::nullopt;
            if (service_time) {
                learn_clock_skew(*service_time);
                continue;
            }
        }
        if (answer.status != detail::HTTP_OK) {
            throw OnlineVoiceError("Online voice list: the service answered with status " +
                                   std::to_string(answer.status));
        }
        break;
    }

    const nlohmann::json list = nlohmann::json::parse(answer.body, nullptr, false);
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
