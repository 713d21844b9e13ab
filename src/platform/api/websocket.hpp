#pragma once
// A WebSocket client connection (ws:// or wss://). One object is one connection; every wait
// ends at the deadline it is given, after which the connection is unusable.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/http.hpp"
#include "platform/api/net_result.hpp"

namespace lirevo {

struct WebSocketRequest {
    // "wss://host[:port]/target?query" or "ws://..."; an IPv6 host in brackets. The Host
    // header is the authority as written.
    std::string url;
    std::vector<HttpHeader> headers;  // added to the upgrade request
    // Extra certificate authority file (PEM) trusted besides the system store (wss only).
    std::filesystem::path ca_file;
    // Small messages written back to back go out at once instead of waiting for an ACK.
    bool no_delay = true;
};

enum class WebSocketMessageKind { text, binary };

struct WebSocketMessage {
    WebSocketMessageKind kind = WebSocketMessageKind::text;
    std::string data;  // the whole message, its fragments joined
};

class WebSocket {
  public:
    using Deadline = std::chrono::steady_clock::time_point;
    virtual ~WebSocket() = default;

    // Looks the host up, connects, secures the connection (wss: the certificate and the host
    // name or address checked against the system store and ca_file) and upgrades, all before
    // the deadline. Errors: invalid_request, resolve, resolve_timeout, connect, tls, timeout,
    // refused (error().status and error().date are the answer's), upgrade.
    virtual NetResult<void> connect(const WebSocketRequest& request, Deadline deadline) = 0;
    // One whole message. Errors: timeout, closed.
    virtual NetResult<void> send(WebSocketMessageKind kind, std::string_view data,
                                 Deadline deadline) = 0;
    // The next message. Errors: timeout, too_large (over max_bytes), closed.
    virtual NetResult<WebSocketMessage> receive(std::size_t max_bytes, Deadline deadline) = 0;
    // The closing handshake, as far as it gets before the deadline; its failure is ignored.
    virtual void close(Deadline deadline) = 0;
    // From any thread: the wait in progress ends at once (closed, or connect for a connection
    // still being made), and every later call fails the same way. A backend that cannot
    // interrupt a wait leaves it to its deadline.
    virtual void cancel() {}
};

}  // namespace lirevo
