#pragma once
// The client of the online machine-translation service (the `translate_a/single` endpoint):
// one POST per text, the answer's sentences joined in order.
//
// Every other part reaches the service through `translate_online`, which goes through the
// translator installed with `set_online_translator` (tests and the page host point it
// elsewhere) or, when none is installed, through the real client configured by the
// "translation" section of the services file, over the HTTP client installed with
// `set_online_translation_http` (the shell installs the platform's).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/api/http.hpp"

namespace lirevo {

struct OnlineTranslation {
    std::string text;             // the translation
    std::string detected_source;  // the language the service took the text to be in; may be empty
};

class TranslationError : public std::runtime_error {
  public:
    enum class Kind {
        unreachable,  // no usable connection: not configured, refused, reset, timed out
        refused,      // the service answered with a status other than 200 (429: rate limit)
        bad_answer,   // the answer was not JSON, had no sentences, or was over its cap
    };
    TranslationError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }
    // The service itself is out of reach or refusing, so asking again at once is pointless.
    bool service_down() const { return kind_ != Kind::bad_answer; }

  private:
    Kind kind_;
};

// Where the service is and the bounds of one request.
struct OnlineTranslationConfig {
    // Scheme, host and optional port, without a path: "https://translate.googleapis.com".
    // Only http:// and https:// are accepted; empty means not configured.
    std::string url;
    std::string client;  // the `client` query value ("gtx")
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{10000};  // one whole request, connect included
    std::size_t max_answer_bytes = 8u << 20;         // decoded answer body
};

// The "translation" section of the services file ("url", "client") with the bounds above.
OnlineTranslationConfig online_translation_config_from_services();

// One request over `http` to the service described by `config`. `source` is a language code
// or "auto". Throws TranslationError.
OnlineTranslation translate_online(HttpClient& http, const OnlineTranslationConfig& config,
                                   const std::string& text, const std::string& source,
                                   const std::string& target);

// The HTTP client the real client goes through when no translator is installed; without one,
// every such request fails as unreachable. Safe to call while other threads translate (a call
// in flight keeps the client it started with).
void set_online_translation_http(std::shared_ptr<HttpClient> http);

// What `translate_online(text, source, target)` calls. It may be called from many threads at
// once; it throws TranslationError on failure.
using OnlineTranslator = std::function<OnlineTranslation(
    const std::string& text, const std::string& source, const std::string& target)>;

// Replaces the translator; an empty one restores the real client. Safe to call while other
// threads translate (a call in flight finishes with the translator it started with).
void set_online_translator(OnlineTranslator translator);

// The text translated by the installed translator, or by the real client with the services
// file's configuration read afresh. Throws TranslationError.
OnlineTranslation translate_online(const std::string& text, const std::string& source,
                                   const std::string& target);

}  // namespace lirevo
