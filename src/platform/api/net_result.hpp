#pragma once
// What the network services (HTTP, WebSocket, digest) answer: the platform's result, whose
// error says what went wrong (its kind, and for a refused WebSocket upgrade the status and
// date). Nothing throws across this boundary.

#include <optional>
#include <string>
#include <utility>

#include "platform/api/result.hpp"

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

// The network services' results: a value, or a NetError.
template <class T = void>
using NetResult = Result<T, NetError>;

}  // namespace lirevo
