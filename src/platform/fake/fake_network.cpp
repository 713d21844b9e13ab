/*
 * Answers network calls without a network. An HTTP request is recorded first and then handed to
 * the test's `answer`, or fails as a refused connection, while the web socket fails every connect,
 * send and receive. The digest returns predictable bytes that do not depend on the data.
 */
#include "platform/fake/fake_network.hpp"

namespace lirevo::fake {

namespace {

NetError refused() { return {NetErrorKind::connect, "Connection refused"}; }

}  // namespace

std::vector<HttpRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

NetResult<HttpResponse> FakeHttpClient::send(const HttpRequest& request) {
    {
        // The lock ends before `answer` runs, so the callback may call requests() or send() itself
        // without deadlocking.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    if (answer) return answer(request);
    return refused();
}

NetResult<void> FakeWebSocket::connect(const WebSocketRequest&, Deadline) { return refused(); }

NetResult<void> FakeWebSocket::send(WebSocketMessageKind, std::string_view, Deadline) {
    return NetError{NetErrorKind::closed, "not connected"};
}

NetResult<WebSocketMessage> FakeWebSocket::receive(std::size_t, Deadline) {
    return NetError{NetErrorKind::closed, "not connected"};
}

NetResult<Sha256Digest> FakeDigest::sha256(std::string_view) const {
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<unsigned char>(i);
    return digest;
}

NetResult<std::string> FakeDigest::random_bytes(std::size_t count) const {
    std::string bytes(count, '\0');
    // Bytes repeat after 256 values: with count 258, the last two are 0 and 1 again.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i);
    return bytes;
}

}  // namespace lirevo::fake
