#pragma once
// What the network services (HTTP, WebSocket, digest) answer: a value, or an error that says
// what went wrong. Nothing throws across this boundary. The members are named as those of
// std::expected, so that moving to the platform's common result type is a rename.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace lirevo {

enum class NetErrorKind {
    invalid_request,  // the request cannot be made (bad address, unreadable certificate file)
    resolve,          // the host name was not found
    resolve_timeout,  // looking up the host name passed the deadline
    connect,          // no connection to the host
    tls,              // the secure connection failed (handshake, certificate, its name)
    timeout,          // the deadline passed
    refused,          // a WebSocket upgrade was answered with another status (status, date)
    upgrade,          // a WebSocket upgrade failed otherwise
    too_large,        // an answer or a message is over its cap
    closed,           // the connection ended or broke
    failed,           // any other failure of the transfer or the service
};

struct NetError {
    NetError() = default;
    NetError(NetErrorKind kind_, std::string message_, std::string detail_ = {})
        : kind(kind_), message(std::move(message_)), detail(std::move(detail_)) {}

    NetErrorKind kind = NetErrorKind::failed;
    std::string message;  // the library's words for the failure
    std::string detail;   // more of them when the library gives more; may be empty
    // A refused WebSocket upgrade: the answer's status and its Date header, if it had one.
    int status = 0;
    std::optional<std::string> date;
};

template <class T>
class [[nodiscard]] NetResult {
  public:
    NetResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    NetResult(NetError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // Only when has_value().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Only when !has_value().
    const NetError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, NetError> state_;
};

template <>
class [[nodiscard]] NetResult<void> {
  public:
    NetResult() = default;
    NetResult(NetError error) : error_(std::move(error)) {}

    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }
    const NetError& error() const { return *error_; }

  private:
    std::optional<NetError> error_;
};

}  // namespace lirevo
