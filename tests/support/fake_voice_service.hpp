#pragma once
// A loopback stand-in for the online neural voice service, for tests and benchmarks. It
// listens on 127.0.0.1 and speaks the service's protocol over ws:// or wss:// (a self-signed
// certificate made when it starts, trusted only by clients given its file as `ca_file`):
// it checks the token, Sec-MS-GEC, the browser headers and both messages the way the service
// does, and answers with real MP3 audio (espeak-ng, then lame) and word boundaries spread over
// that audio. GET of the voice-list path answers the voice list.
//
// Its behaviour can be changed at any time; a change applies from the next connection on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/online_voice_client.hpp"

namespace lirevo::testing {

// The credentials the fake expects unless told otherwise. They are the fake's own, unlike the
// real service's, so that a test shows the client takes them from its configuration.
inline constexpr const char* FAKE_VOICE_TOKEN = "0123456789ABCDEF0123456789ABCDEF";
inline constexpr const char* FAKE_VOICE_BROWSER_VERSION = "120.0.2210.91";

struct FakeVoiceServiceOptions {
    bool tls = false;
    // Names the certificate is made for: host names and IP addresses.
    std::vector<std::string> certificate_names = {"localhost", "127.0.0.1"};
    // The host the fake's url() names (the fake always listens on 127.0.0.1).
    std::string host = "127.0.0.1";
    std::string trusted_client_token = FAKE_VOICE_TOKEN;
    std::string browser_version = FAKE_VOICE_BROWSER_VERSION;
    unsigned short port = 0;  // 0: any free port
};

enum class FakeVoiceStall {
    none,
    before_answer,  // accept the connection, then never read or answer anything
    after_audio,    // answer the upgrade, send turn.start and some audio, then nothing more
};

enum class FakeVoiceGarbage {
    none,
    binary_frame,   // a binary message whose header length runs past its end
    text_message,   // a text message without the empty line after its headers
    metadata_json,  // an audio.metadata message whose body is not JSON
};

// What the fake saw of the last synthesis request that got as far as its messages.
struct FakeVoiceRequest {
    std::string config_body;  // the configuration message's body
    std::string ssml_body;    // the SSML message's body, as received
    std::string voice;        // from the SSML
    std::string rate;
    std::string text;              // the SSML text, entities decoded
    bool word_boundaries = false;  // wordBoundaryEnabled was "true"
};

// Audio the fake serves for one (text, voice, rate): the MP3 bytes and their length.
struct FakeVoiceAudio {
    std::string mp3;
    double seconds = 0;
};

class FakeVoiceService {
  public:
    explicit FakeVoiceService(FakeVoiceServiceOptions options = {});
    ~FakeVoiceService();
    FakeVoiceService(const FakeVoiceService&) = delete;
    FakeVoiceService& operator=(const FakeVoiceService&) = delete;

    unsigned short port() const;
    // "ws://127.0.0.1:PORT" or "wss://HOST:PORT".
    std::string url() const;
    // The certificate (PEM) to trust; empty without TLS.
    std::filesystem::path ca_file() const;
    // A client configuration for this fake: its url, credentials and certificate, and the
    // default bounds.
    OnlineVoiceConfig client_config() const;

    // Answer every upgrade (and voice-list request) with 403 and a Date header.
    void set_refuse(bool refuse);
    // The fake's clock runs this far ahead of the real one (behind when negative): tokens made
    // on the real clock are refused with 403, whose Date header tells the fake's time.
    void set_clock_offset(std::chrono::seconds offset);
    // After this many complete syntheses, every later synthesis connection closes before
    // turn.end (after turn.start and some audio). nullopt: never.
    void set_close_after(std::optional<int> syntheses);
    void set_stall(FakeVoiceStall stall);
    void set_garbage(FakeVoiceGarbage garbage);
    // Whether word boundaries are sent when the client asks for them (default true).
    void set_word_boundaries(bool send);
    // Time added before each answer (after the request has been read).
    void set_latency(std::chrono::milliseconds latency);
    // The voice list's answer (default 200 with default_voice_list_json()).
    void set_voice_list(int status, std::string body);

    // Synthesis upgrade requests received, refused ones included.
    int upgrade_requests() const;
    // Syntheses answered up to turn.end.
    int syntheses() const;
    int voice_list_requests() const;
    std::optional<FakeVoiceRequest> last_request() const;
    // Why the last request was refused or cut short; empty if it was not.
    std::string last_rejection() const;

    // The audio the fake serves for the request (made on first use, then cached for the
    // process).
    static std::shared_ptr<const FakeVoiceAudio> audio_for(const std::string& text,
                                                           const std::string& voice,
                                                           const std::string& rate);
    // The words the fake reports for a text: its white-space separated parts with
    // punctuation around them removed.
    static std::vector<std::string> words_of(const std::string& text);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The default voice list: records with Name, ShortName, Gender, Locale and FriendlyName, and
// two records the client must skip (one without ShortName, one whose ShortName is a number).
std::string default_voice_list_json();
// The ShortNames of the default voice list, in order; the fake synthesizes only these voices.
std::vector<std::string> default_voice_names();

}  // namespace lirevo::testing
