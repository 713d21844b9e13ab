#pragma once
// The WebSocket client over Boost.Beast, with OpenSSL for wss://.

#include <memory>

#include "platform/api/websocket.hpp"

namespace lirevo::linux_backend {

std::unique_ptr<WebSocket> make_beast_websocket();

}  // namespace lirevo::linux_backend
