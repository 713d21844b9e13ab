/*
 * A blocking WebSocket client, plain or over TLS, built on Beast's asynchronous operations.
 * BeastWebSocket::connect parses the address, creates a StreamSession of the fitting kind and has
 * it look up the name, connect, shake hands and upgrade, all against one absolute deadline. Later
 * sends and receives go to that same session. StreamSession::wait makes an asynchronous operation
 * blocking by running the session's own io_context on the calling thread. A deadline that passes
 * there, or a cancel, closes the socket, so the connection is of no use afterwards. Only cancel is
 * meant to come from another thread.
 */
#include "platform/linux/beast_websocket.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace lirevo::linux_backend {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Deadline = WebSocket::Deadline;

NetError error(NetErrorKind kind, std::string message) { return {kind, std::move(message)}; }

struct Address {
    bool tls = true;
    std::string host;  // without brackets
    // Decimal digits once parse_url has succeeded, from 1 to 65535, so converting it to a number
    // later cannot throw.
    std::string port;
    std::string authority;  // as written: the Host header
    std::string target;     // path and query, at least "/"
};

std::optional<Address> parse_url(std::string_view url) {
    Address address;
    if (url.starts_with("wss://")) {
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        address.tls = false;
        url.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    // npos is the largest size_t, so min picks whichever separator comes first, and stays npos
    // when there is neither; substr then takes the whole rest as the authority.
    const std::size_t end = std::min(url.find('/'), url.find('?'));
    const std::string_view authority = url.substr(0, end);
    address.target = end == std::string_view::npos ? "/" : std::string(url.substr(end));
    if (address.target.front() == '?') address.target.insert(0, "/");
    address.authority = std::string(authority);
    std::string_view port;
    // An IPv6 address has colons of its own, so the port can only be looked for after the closing
    // bracket. Anything but a colon there, as in "[::1]x", is rejected.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        address.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        if (!after.empty()) port = after.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (address.host.empty()) return std::nullopt;
    if (port.empty()) {
        address.port = address.tls ? "443" : "80";
    } else {
        // The length is checked before the conversion, so stoul sees at most 99999 and cannot
        // overflow. The digit check keeps out signs and spaces, which stoul would accept.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const unsigned long number = std::stoul(std::string(port));
        if (number == 0 || number > 65535) return std::nullopt;
        address.port = std::string(port);
    }
    return address;
}

// Name resolution on a thread of its own, so that a slow resolver cannot hold the caller past
// its deadline: the thread is left to finish on its own when the deadline passes first.
NetResult<std::vector<tcp::endpoint>> resolve(const Address& address, Deadline deadline) {
    beast::error_code ec;
    // A numeric address needs no lookup and no thread. IPv6 is recognised here because parse_url
    // has already taken the brackets off.
    const asio::ip::address literal = asio::ip::make_address(address.host, ec);
    if (!ec) {
        return std::vector<tcp::endpoint>{
            tcp::endpoint(literal, static_cast<unsigned short>(std::stoul(address.port)))};
    }

    // Owned jointly by the caller and the lookup thread. The caller may give up first, so the
    // thread must not refer to anything on the caller's stack; for the same reason the host and
    // port are copied into the lambda.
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
        // Locked only once the lookup is over, so that the caller can take the mutex and time its
        // wait while a slow lookup is still running.
        std::lock_guard lock(shared->mutex);
        shared->endpoints = std::move(endpoints);
        shared->error = std::move(error);
        shared->done = true;
        shared->done_cv.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    // The predicate covers a lookup that finishes before the wait begins, as well as spurious
    // wake-ups. When the deadline has passed, a result that is already there still counts.
    if (!shared->done_cv.wait_until(lock, deadline, [&] { return shared->done; })) {
        return error(NetErrorKind::resolve_timeout, "looking up " + address.host + " timed out");
    }
    if (shared->endpoints.empty()) return error(NetErrorKind::resolve, shared->error);
    return shared->endpoints;
}

// The steps of a connection of either kind (plain or TLS).
class Session {
  public:
    virtual ~Session() = default;
    virtual NetResult<void> connect(const Address& address, const WebSocketRequest& request,
                                    Deadline deadline) = 0;
    virtual NetResult<void> send(WebSocketMessageKind kind, std::string_view data,
                                 Deadline deadline) = 0;
    virtual NetResult<WebSocketMessage> receive(std::size_t max_bytes, Deadline deadline) = 0;
    virtual void close(Deadline deadline) = 0;
    // From another thread: ends the wait in progress and every later one.
    virtual void cancel() = 0;
};

// Ws is the whole stack of layers, with or without TLS between the WebSocket and the TCP stream.
// The constructor's arguments go to Ws after the io_context: none for a plain stream, the
// ssl::context for TLS.
template <class Ws>
class StreamSession final : public Session {
    static constexpr bool TLS = !std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>;

  public:
    template <class... Args>
    explicit StreamSession(Args&&... args) : ws_(ioc_, std::forward<Args>(args)...) {}

    // Each stage gets the same absolute deadline, so a slow lookup leaves less time for the stages
    // after it. The error kind tells which stage failed; a cancel shows up as the failure of the
    // stage it interrupted, not as a timeout.
    NetResult<void> connect(const Address& address, const WebSocketRequest& request,
                            Deadline deadline) override {
        auto endpoints = resolve(address, deadline);
        if (!endpoints) return endpoints.error();
        beast::error_code ec;
        // Tries the endpoints in turn until one accepts, all within the one deadline; the error is
        // left only when none did.
        if (!wait(deadline, ec, [&](auto complete) {
                beast::get_lowest_layer(ws_).async_connect(
                    *endpoints,
                    [complete](beast::error_code e, const tcp::endpoint&) { complete(e); });
            })) {
            return timed_out();
        }
        if (ec) return error(NetErrorKind::connect, ec.message());
        // Failing to set this does not fail the connection: the next wait overwrites `ec`.
        if (request.no_delay)
            beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);

        // The expected name has to be set before the handshake, because the certificate is
        // verified during it. Without it, a valid certificate issued for any other host would
        // pass.
        if constexpr (TLS) {
            SSL* ssl_handle = ws_.next_layer().native_handle();
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
            beast::error_code not_ip;
            asio::ip::make_address(address.host, not_ip);
            bool named = false;
            if (not_ip) {
                // A name: tell the server which one (SNI) and check the certificate is for it.
                named = SSL_set_tlsext_host_name(ssl_handle, address.host.c_str()) == 1;
                // A wildcard must then be a whole label: "*.example.com" can match,
                // "w*.example.com" cannot.
                X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                named = named && X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), 0) == 1;
            } else {
                // An address is compared with the certificate's IP entries, not its host names,
                // and no SNI is sent, since SNI carries only names.
                named = X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str()) == 1;
            }
            if (!named) {
                return error(NetErrorKind::invalid_request, "cannot check the certificate's name");
            }
            if (!wait(deadline, ec, [&](auto complete) {
                    ws_.next_layer().async_handshake(
                        ssl::stream_base::client, [complete](beast::error_code e) { complete(e); });
                })) {
                return timed_out();
            }
            if (ec) return error(NetErrorKind::tls, ec.message());
        }

        // The stream keeps this function, so it holds its own copy of the headers instead of a
        // reference to the request. `set` replaces a field of the same name, so of two headers
        // with equal names the later one is sent.
        ws_.set_option(websocket::stream_base::decorator(
            [headers = request.headers](websocket::request_type& upgrade) {
                for (const HttpHeader& header : headers) upgrade.set(header.name, header.value);
            }));
        websocket::response_type response;
        if (!wait(deadline, ec, [&](auto complete) {
                ws_.async_handshake(response, address.authority, address.target,
                                    [complete](beast::error_code e) { complete(e); });
            })) {
            return timed_out();
        }
        // The server answered over HTTP but did not switch protocols, so its status, and its Date
        // header if there is one, are passed on. Failures without such an answer are reported as
        // `upgrade` below.
        if (ec == websocket::error::upgrade_declined) {
            NetError refused = error(NetErrorKind::refused, ec.message());
            refused.status = int(response.result_int());
            const auto date = response.find(http::field::date);
            if (date != response.end()) refused.date = std::string(date->value());
            return refused;
        }
        if (ec) return error(NetErrorKind::upgrade, ec.message());
        return {};
    }

    NetResult<void> send(WebSocketMessageKind kind, std::string_view data,
                         Deadline deadline) override {
        // The kind is a setting of the stream, not an argument of the write, so it has to be set
        // before each message. The write reads straight from `data`, which must stay valid until
        // this returns.
        ws_.text(kind == WebSocketMessageKind::text);
        beast::error_code ec;
        if (!wait(deadline, ec, [&](auto complete) {
                ws_.async_write(asio::buffer(data.data(), data.size()),
                                [complete](beast::error_code e, std::size_t) { complete(e); });
            })) {
            return timed_out();
        }
        if (ec) return error(NetErrorKind::closed, ec.message());
        return {};
    }

    // Reads one whole message, however many frames it came in. A timeout here is not a harmless
    // poll: wait closes the socket, and the connection is gone.
    NetResult<WebSocketMessage> receive(std::size_t max_bytes, Deadline deadline) override {
        ws_.read_message_max(max_bytes);
        // async_read appends to the buffer, so without this the previous message would come back
        // in front of the new one.
        buffer_.clear();
        beast::error_code ec;
        if (!wait(deadline, ec, [&](auto complete) {
                ws_.async_read(buffer_,
                               [complete](beast::error_code e, std::size_t) { complete(e); });
            })) {
            return timed_out();
        }
        if (ec == websocket::error::message_too_big) {
            return error(NetErrorKind::too_large, ec.message());
        }
        if (ec) return error(NetErrorKind::closed, ec.message());
        WebSocketMessage message;
        message.kind = ws_.got_text() ? WebSocketMessageKind::text : WebSocketMessageKind::binary;
        // A flat_buffer holds its content in one contiguous piece, so a single pointer and size
        // cover the message.
        message.data.assign(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        return message;
    }

    // Does the closing handshake as far as the deadline allows. The result is dropped, as the
    // connection is over either way.
    void close(Deadline deadline) override {
        beast::error_code ignored;
        (void)wait(deadline, ignored, [&](auto complete) {
            ws_.async_close(websocket::close_code::normal,
                            [complete](beast::error_code e) { complete(e); });
        });
    }

    void cancel() override {
        // Set before the post: otherwise the woken thread could still read false and go back to
        // waiting.
        cancelled_ = true;
        // Wakes the thread waiting in run_one_until, which then closes the socket itself:
        // the socket is only ever touched by the thread that runs the operations.
        asio::post(ioc_, [] {});
    }

  private:
    static NetError timed_out() { return error(NetErrorKind::timeout, "the deadline passed"); }

    // Runs one asynchronous operation until it completes (true, its error in `ec`) or the
    // deadline passes (false). At the deadline the socket is closed, which ends the operation,
    // so none can hang and nothing is left running on the io_context.
    template <class Start>
    bool wait(Deadline deadline, beast::error_code& ec, Start&& start) {
        struct State {
            bool done = false;
            beast::error_code ec;
        };
        // The flag is never reset, so after a cancel no further operation is even started.
        if (cancelled_) {
            ec = asio::error::operation_aborted;
            return true;
        }
        // Shared with the completion handler, which could still run after this function has
        // returned if the drain below ends first.
        auto state = std::make_shared<State>();
        start([state](beast::error_code e) {
            state->ec = e;
            state->done = true;
        });
        while (!state->done) {
            // An io_context stops when it runs out of work, as it does after a finished operation,
            // and would then run nothing more until restarted.
            if (ioc_.stopped()) ioc_.restart();
            const bool cancelled = cancelled_;
            // Closing first makes the pending operation complete with an error, which the next run
            // can pick up. The flag is read once, so the whole pass acts on one value.
            if (cancelled) {
                beast::error_code ignored;
                beast::get_lowest_layer(ws_).socket().close(ignored);
            }
            // A return of 0 alone does not prove a timeout, since the context may just have run
            // out of work, so the clock is checked too. An operation that completed in this very
            // step keeps its own result, even when cancelled.
            if ((ioc_.run_one_until(deadline) == 0 || cancelled) && !state->done &&
                (cancelled || Clock::now() >= deadline)) {
                beast::error_code ignored;
                beast::get_lowest_layer(ws_).socket().close(ignored);
                // The closed socket completes the operation at once; wait for it a moment.
                const auto drain_end = Clock::now() + std::chrono::seconds(1);
                // This can make a call return up to a second after its deadline. An operation that
                // completes during the drain still counts as timed out, or as aborted after a
                // cancel.
                while (!state->done && Clock::now() < drain_end) {
                    if (ioc_.stopped()) ioc_.restart();
                    ioc_.run_one_until(drain_end);
                }
                if (cancelled) {
                    ec = asio::error::operation_aborted;
                    return true;
                }
                return false;
            }
        }
        ec = state->ec;
        return true;
    }

    // Declared before the stream, which is built on it, so that it is destroyed after the stream.
    asio::io_context ioc_;
    std::atomic<bool> cancelled_{false};
    Ws ws_;
    beast::flat_buffer buffer_;
};

using PlainSession = StreamSession<websocket::stream<beast::tcp_stream>>;
using TlsSession = StreamSession<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>;

class BeastWebSocket final : public WebSocket {
  public:
    NetResult<void> connect(const WebSocketRequest& request, Deadline deadline) override {
        std::unique_lock lock(mutex_);
        if (cancelled_) return error(NetErrorKind::connect, "cancelled");
        // Any existing session counts, even one whose connect failed, so a new attempt needs a new
        // object. A bad address or an unreadable certificate file fails before a session exists
        // and leaves this object usable.
        if (session_) return error(NetErrorKind::invalid_request, "already connected");
        const std::optional<Address> address = parse_url(request.url);
        if (!address) return error(NetErrorKind::invalid_request, "not a WebSocket address");
        if (!address->tls) {
            session_ = std::make_unique<PlainSession>();
        } else {
            context_.emplace(ssl::context::tls_client);
            SSL_CTX_set_min_proto_version(context_->native_handle(), TLS1_2_VERSION);
            context_->set_default_verify_paths();
            if (!request.ca_file.empty()) {
                beast::error_code ec;
                // Adds to the system's default certificates loaded above and does not replace
                // them.
                context_->load_verify_file(request.ca_file.string(), ec);
                if (ec) {
                    return error(NetErrorKind::invalid_request,
                                 "cannot read the certificate file " + request.ca_file.string() +
                                     ": " + ec.message());
                }
            }
            // Set before the session is created, because an SSL object takes over its context's
            // settings when it is made.
            context_->set_verify_mode(ssl::verify_peer);
            session_ = std::make_unique<TlsSession>(*context_);
        }
        // Connecting may block until the deadline; with the mutex still held, a cancel from
        // another thread would be stuck for as long.
        lock.unlock();
        return session_->connect(*address, request, deadline);
    }

    NetResult<void> send(WebSocketMessageKind kind, std::string_view data,
                         Deadline deadline) override {
        if (!session_) return error(NetErrorKind::closed, "not connected");
        return session_->send(kind, data, deadline);
    }

    NetResult<WebSocketMessage> receive(std::size_t max_bytes, Deadline deadline) override {
        if (!session_) return error(NetErrorKind::closed, "not connected");
        return session_->receive(max_bytes, deadline);
    }

    void close(Deadline deadline) override {
        if (session_) session_->close(deadline);
    }

    void cancel() override {
        std::lock_guard lock(mutex_);
        // Remembered here as well as in the session, so that a cancel arriving before connect
        // makes that connect fail at once.
        cancelled_ = true;
        if (session_) session_->cancel();
    }

  private:
    // Guards the creation of the session against a cancel from another thread; the session
    // itself is only used by the thread that makes the calls.
    std::mutex mutex_;
    bool cancelled_ = false;
    // Declared before the session, which refers to it, so that it goes after the session.
    std::optional<ssl::context> context_;
    std::unique_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<WebSocket> make_beast_websocket() { return std::make_unique<BeastWebSocket>(); }

}  // namespace lirevo::linux_backend
