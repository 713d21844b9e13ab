#pragma once
// A loopback stand-in for the online neural voice service, for tests and benchmarks. It
// listens on 127.0.0.1 and speaks the service's protocol over ws:// or wss:// (a self-signed
// certificate made when it starts, trusted only by clients given its file as `ca_file`).
// Like the service it is lenient about a request's form and checks only what decides the
// outcome: the trusted client token, Sec-MS-GEC for its clock, the two messages' paths and
// their order, and well-formed SSML (any quote style, namespaces, white space, attribute
// order, any rate) with a voice. Header values are recorded, not checked: tests check them.
// It answers as the service does: real MP3 audio (espeak-ng, then lame) ended by an empty
// audio message without Content-Type, word boundaries spread over that audio with their
// texts XML-escaped, and SessionEnd in a metadata message of its own. GET of the voice-list
// path answers the voice list.
//
// Its behaviour can be changed at any time; a change applies from the next connection on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Faults drawn at random for each synthesis connection, for long runs against an unreliable
// service. Each connection draws one outcome from the percentages (the rest answer normally)
// and, for a fault, a random point of its answer: right after the connection was accepted,
// or before any of its audio pieces, or after the last one before turn.end.
struct FakeVoiceFaults {
    std::uint32_t seed = 1;
    int drop_percent = 0;     // the connection ends: a close frame, or the socket just closes
    int stall_percent = 0;    // nothing more is sent; the stall ends when the client leaves
    int garbage_percent = 0;  // one broken message (any of FakeVoiceGarbage, or random bytes)
};
// How many faults of each kind the random mode made.
struct FakeVoiceFaultCounts {
    int connections = 0;  // synthesis connections that drew an outcome
    int drops = 0, stalls = 0, garbage = 0;
};

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// An HTTP request as the fake received it.
struct FakeHttpRequest {
    std::string path;
    std::map<std::string, std::string> query;  // percent-decoded
    FakeHeaders headers;                       // in the order received
    // The first header of that name (case does not matter), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

// What the fake saw of the last synthesis request: its upgrade, and of the messages as many
// as arrived.
struct FakeVoiceRequest {
    FakeHttpRequest upgrade;
    FakeHeaders config_headers;
    std::string config_body;  // the configuration message's body
    FakeHeaders ssml_headers;
    std::string ssml_body;   // the SSML message's body, as received
    bool ssml_read = false;  // the SSML parsed; voice, rate and text are from it
    std::string voice;       // the first voice element's name
    std::string rate;        // the first prosody element's rate, as written; empty without one
    std::string text;        // the character data inside the voice elements, decoded
    bool word_boundaries = false;  // wordBoundaryEnabled was "true"
};

// What the fake reads of an SSML body; nullopt when it is not well-formed XML (XML 1.0 with
// namespaces, UTF-8) whose root is a speak element holding a voice element with a name.
struct FakeSsml {
    std::string voice, rate, text;  // as in FakeVoiceRequest
};
std::optional<FakeSsml> read_fake_ssml(std::string_view body);

// A synthesis made by hand over ws://, the way another client of the service would make it:
// the upgrade with exactly these headers (besides the WebSocket's own), then the text
// messages in order; the answer is read up to turn.end or the connection's end.
struct RawSynthesisRequest {
    std::string target;  // path and query
    FakeHeaders headers;
    std::vector<std::string> messages;
};
struct RawSynthesisAnswer {
    unsigned status = 0;  // of the upgrade: 101 when accepted
    // Every message received, in order; `binary` tells which were binary.
    struct Message {
        bool binary = false;
        std::string data;
    };
    std::vector<Message> messages;
    bool turn_end = false;  // a turn.end message arrived
};
RawSynthesisAnswer raw_synthesis(unsigned short port, const RawSynthesisRequest& request);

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
    // Random faults for every later connection (see FakeVoiceFaults); nullopt turns them off.
    // They come on top of the fixed behaviour above, which applies to the connections that
    // draw no fault.
    void set_random_faults(std::optional<FakeVoiceFaults> faults);
    FakeVoiceFaultCounts fault_counts() const;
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
    // The last synthesis upgrade received (refused ones included) and what followed it.
    std::optional<FakeVoiceRequest> last_request() const;
    std::optional<FakeHttpRequest> last_voice_list_request() const;
    // Why the last request was refused or cut short; empty if it was not.
    std::string last_rejection() const;

    // The audio the fake serves for the request (made on first use, then cached for the
    // process).
    static std::shared_ptr<const FakeVoiceAudio> audio_for(const std::string& text,
                                                           const std::string& voice,
                                                           const std::string& rate);
    // The words the fake reports for a text: its white-space separated parts without the
    // marks ". , ; : ! ?" at their ends; quotes, apostrophes, "&", "<" and ">" stay ("it's",
    // "\"hi\"", "AT&T", "<now>").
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

// The fake as the program lirevo_fake_voice_service, started with the arguments given (no
// shell) and ended with SIGTERM when the object goes. The constructor waits for its "PORT"
// line and throws when the program ends first.
class FakeVoiceProgram {
  public:
    explicit FakeVoiceProgram(const std::vector<std::string>& arguments);
    ~FakeVoiceProgram();
    FakeVoiceProgram(const FakeVoiceProgram&) = delete;
    FakeVoiceProgram& operator=(const FakeVoiceProgram&) = delete;
    unsigned short port() const { return port_; }
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
    int output_ = -1;  // the program's standard output
    unsigned short port_ = 0;
};

// The services file shipped beside the program (config/services.json of the source tree).
std::filesystem::path shipped_services_file();

}  // namespace lirevo::testing
