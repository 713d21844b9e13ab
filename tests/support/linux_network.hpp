#pragma once
// The Linux backend's network for tests of the online clients against the loopback services.

#include <memory>

#include "platform/linux/beast_websocket.hpp"
#include "platform/linux/curl_http.hpp"
#include "platform/linux/openssl_digest.hpp"
#include "speech/online_voice_client.hpp"

namespace lirevo::testing {

inline OnlineVoiceNetwork linux_voice_network() {
    return {linux_backend::make_curl_http_client(),
            [] { return linux_backend::make_beast_websocket(); },
            linux_backend::make_openssl_digest()};
}

}  // namespace lirevo::testing
