#pragma once
// The client of the online neural voice service: synthesis over a WebSocket (TLS unless the
// configured address says ws://), word boundaries, and the voice list over HTTPS.
//
// Failures are thrown as OnlineVoiceError (connection refused, a refused upgrade, a time-out,
// a connection closed before the end of the turn, no audio at all, an answer over its cap).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/shared_types.hpp"
#include "platform/api/digest.hpp"
#include "platform/api/http.hpp"
#include "platform/api/websocket.hpp"

namespace lirevo {

struct OnlineVoiceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the engine needs of the online voice: the seam between the speech engine and the
// network client, so the engine can be tested without a service.
class OnlineSynthesizer {
  public:
    virtual ~OnlineSynthesizer() = default;
    // Synthesizes the text with the voice (short name) at the rate ("+25%") and appends the
    // MP3 audio to `out`, which exists and is empty. When `words` is not null, word
    // boundaries are requested and appended to it in the order the service sent them.
    // Blocks until the audio is complete; throws OnlineVoiceError on failure.
    virtual void synthesize(const std::string& text, const std::string& voice,
                            const std::string& rate, const std::filesystem::path& out,
                            std::vector<WordTiming>* words) = 0;
    // The "ShortName" of every record of the service's voice list, in the order received.
    // Throws OnlineVoiceError on failure.
    virtual std::vector<std::string> voice_list() = 0;
    // From any thread: every synthesis in progress ends at once with OnlineVoiceError, and so
    // does every one asked for until `resume`. The voice list is not affected.
    virtual void cancel() {}
    // Syntheses may run again.
    virtual void resume() {}
};

// Where the service is and the bounds of every request.
struct OnlineVoiceConfig {
    // "wss://host[:port]" or "ws://host[:port]"; the voice list uses https:// or http:// on
    // the same host and port.
    std::string url;
    std::string trusted_client_token;
    std::string browser_version;  // full version, "143.0.3650.75"
    // Extra certificate authority file (PEM) trusted besides the system store; empty: the
    // system store only.
    std::filesystem::path ca_file;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds read_timeout{10000};     // the wait for any one message
    std::chrono::milliseconds request_timeout{20000};  // one whole synthesis or voice list
    std::size_t max_audio_bytes = 16u << 20;           // audio of one synthesis
    std::size_t max_message_bytes = 1u << 20;          // any one text message
    std::size_t max_voice_list_bytes = 8u << 20;
};

// The configuration from the "voice" section of the services file (url,
// trusted_client_token, browser_version, ca_file), with the bounds above.
OnlineVoiceConfig online_voice_config_from_services();

// The correction of the local clock, in seconds, that every access token is built with: the
// service's time minus the local time, as learned from the Date header of a 403 answer. It is
// kept for the whole process and shared by every client; it starts at 0.
std::int64_t online_voice_clock_skew();
void set_online_voice_clock_skew(std::int64_t seconds);

// The service's address taken apart ("wss://host:port", "ws://[::1]:8080"; a trailing "/" is
// allowed, nothing else after the authority). Throws OnlineVoiceError for anything else.
struct OnlineVoiceAddress {
    bool tls = true;        // wss:// (and https:// for the voice list)
    std::string host;       // without brackets
    std::string port;       // "443" or "80" when the address has none
    std::string authority;  // as written in the address: the Host header and the voice list URL
};
OnlineVoiceAddress parse_online_voice_address(const std::string& url);

// The platform's network services the client goes through: the voice list over HTTP, one
// WebSocket per synthesis, the access token's SHA-256 and the identifiers' random source.
// A missing one makes every request fail with OnlineVoiceError.
struct OnlineVoiceNetwork {
    std::shared_ptr<HttpClient> http;
    std::function<std::unique_ptr<WebSocket>()> make_websocket;
    std::shared_ptr<Digest> digest;
};

class OnlineVoiceClient final : public OnlineSynthesizer {
  public:
    OnlineVoiceClient(OnlineVoiceConfig config, OnlineVoiceNetwork network);
    ~OnlineVoiceClient() override;
    void synthesize(const std::string& text, const std::string& voice, const std::string& rate,
                    const std::filesystem::path& out, std::vector<WordTiming>* words) override;
    std::vector<std::string> voice_list() override;
    // Closes the connections of the syntheses in progress.
    void cancel() override;
    void resume() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lirevo
