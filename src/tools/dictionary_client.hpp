#pragma once
// The dictionary's three online services: completions from Wiktionary's search (MediaWiki
// "opensearch"), and the lookup of a word, first in a free dictionary service of English
// entries, then, when that gives nothing, in Wiktionary's REST definitions.
//
// The hosts come from the "dictionary" section of the services file ("completions_url",
// "free_dictionary_url", "wiktionary_url": scheme, host and optional port, no path). Every
// request is one GET with its own deadline (3 s for completions, 4 s per lookup service, the
// connection included), so a lookup ends within two deadlines whatever the services do. No
// failure reaches the caller as an error: completions become the empty list, a lookup
// {"found": false}, with the reason when no service said it lacks the word (below); nothing
// is logged.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_store.hpp"
#include "platform/api/http.hpp"

namespace lirevo {

namespace detail {
inline constexpr const char* DICTIONARY_SECTION = "dictionary";
inline constexpr const char* COMPLETIONS_PATH = "/w/api.php";
inline constexpr const char* FREE_DICT_PATH = "/api/v2/entries/en/";
inline constexpr const char* WIKTIONARY_PATH = "/api/rest_v1/page/definition/";
inline constexpr const char* COMPLETIONS_USER_AGENT = "Lirevo/1.0 (educational app)";
inline constexpr const char* FREE_DICT_USER_AGENT = "Mozilla/5.0";
inline constexpr const char* WIKTIONARY_USER_AGENT = "Lirevo/1.0";
inline constexpr std::chrono::milliseconds COMPLETIONS_TIMEOUT{3000};
inline constexpr std::chrono::milliseconds LOOKUP_TIMEOUT{4000};
inline constexpr int SUGGESTION_LIMIT = 15;
// An answer body above this is a failure of that service (a dictionary entry is a few kB).
inline constexpr std::size_t DICTIONARY_MAX_ANSWER_BYTES = 4u << 20;
// Redirects followed (same scheme only): Wiktionary redirects some titles to their page.
inline constexpr int DICTIONARY_MAX_REDIRECTS = 3;
}  // namespace detail

inline constexpr const char* FREE_DICT_SOURCE = "free_dict";
inline constexpr const char* WIKTIONARY_SOURCE = "wiktionary";

struct DictionaryConfig {
    // Scheme, host and optional port; empty, or not http(s): that service always fails.
    std::string completions_url;
    std::string free_dict_url;
    std::string wiktionary_url;
    std::chrono::milliseconds completions_timeout = detail::COMPLETIONS_TIMEOUT;
    std::chrono::milliseconds lookup_timeout = detail::LOOKUP_TIMEOUT;
    std::size_t max_answer_bytes = detail::DICTIONARY_MAX_ANSWER_BYTES;
};

// The "dictionary" section of the services file, read now, with the bounds above.
DictionaryConfig dictionary_config_from_services();

// ---- the pieces, each on its own for tests ----

// The word as it is looked up, saved and answered: white space (Unicode's too) trimmed from
// both ends, letters in lower case.
std::string normalize_word(const std::string& word);

// The suggestions of an opensearch answer body: its second element's texts, at most
// `max_results`; empty for anything else (not JSON, not an array, too short, no list).
std::vector<std::string> parse_suggestions(const std::string& body, std::size_t max_results);

// The phonetic and audio kept for one entry of the first service.
struct PhoneticChoice {
    std::string phonetic;
    std::string audio;
};

// The first phonetic record with both a text and an audio gives the audio, and the text
// unless the entry has its own "phonetic"; without such a record, the entry's own phonetic,
// else the first text, and the first audio, each independently.
PhoneticChoice choose_phonetic(const Json& entry);

// The first service's answer turned into {"entries": [{"phonetic", "audio", "meanings"}]},
// keeping only entries with a non-empty "meanings" array (exactly as sent); nullopt when
// the answer is not a non-empty array or no entry is kept.
std::optional<Json> free_dict_data(const Json& answer);

// Whether the second service's answer counts as no data: null, an empty text, object or
// array.
bool is_empty_data(const Json& data);

// What one lookup request came to when it gave no entry, best first: the service said it has
// no such word (404, or an answer without entries); it answered with another error status or
// with an answer it cannot read (not JSON, of another shape, over its cap); it could not be
// reached at all (no address, DNS, refused, reset, TLS, time-out).
enum class LookupFailure { not_found, service_error, no_connection };

// The value of a failed lookup's "failure" member ("no_connection", "service_error"; also the
// interface text keys the page shows), or null for not_found, which has none.
const char* lookup_failure_name(LookupFailure failure);

class DictionaryClient {
  public:
    DictionaryClient(std::shared_ptr<HttpClient> http, DictionaryConfig config);

    // Completions for the query as typed (not trimmed, not lower-cased), at most
    // `max_results`; an empty or all-blank query sends nothing. Empty on any trouble.
    std::vector<std::string> get_suggestions_from_datamuse(const std::string& query,
                                                           int max_results = 15);

    // The lookup answer: {"found": true, "word", "source", "data"}; {"found": false} when a
    // service said it lacks the word (or no service is configured); else {"found": false,
    // "failure": "service_error" or "no_connection"}, the better of the two services' outcomes.
    Json lookup(const std::string& word);

    const DictionaryConfig& config() const { return config_; }

  private:
    // One GET of base + path_and_query: the body of a 2xx answer, or why there is none.
    // nullopt failure and no body: the service has no usable address and was not asked.
    struct Reply {
        std::optional<std::string> body;
        std::optional<LookupFailure> failure;
    };
    Reply fetch(const std::string& base, const std::string& path_and_query, const char* user_agent,
                std::chrono::milliseconds timeout);

    std::shared_ptr<HttpClient> http_;
    DictionaryConfig config_;
};

}  // namespace lirevo
