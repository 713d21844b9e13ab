#pragma once
// Network stand-ins for tests of the core that never reach a service. Tests of the online
// clients use the real transports against the loopback services of tests/support.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/api/digest.hpp"
#include "platform/api/http.hpp"
#include "platform/api/websocket.hpp"

namespace lirevo::fake {

// Every request is kept and answered by `answer`; without one, as a host where nobody
// listens (a connect error).
class FakeHttpClient final : public HttpClient {
  public:
    std::function<NetResult<HttpResponse>(const HttpRequest&)> answer;
    std::vector<HttpRequest> requests() const;
    NetResult<HttpResponse> send(const HttpRequest& request) override;

  private:
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

// A connection to a host where nobody listens: connect fails, and so does everything after.
class FakeWebSocket final : public WebSocket {
  public:
    NetResult<void> connect(const WebSocketRequest& request, Deadline deadline) override;
    NetResult<void> send(WebSocketMessageKind kind, std::string_view data,
                         Deadline deadline) override;
    NetResult<WebSocketMessage> receive(std::size_t max_bytes, Deadline deadline) override;
    void close(Deadline) override {}
};

// Not SHA-256: the same fixed digest for every input, and random bytes that count up. Enough
// for requests that go nowhere.
class FakeDigest final : public Digest {
  public:
    NetResult<Sha256Digest> sha256(std::string_view data) const override;
    NetResult<std::string> random_bytes(std::size_t count) const override;
};

}  // namespace lirevo::fake
