#pragma once
// Interface texts in English, keyed by short text keys, and their translation into the
// interface language: built-in tables for eight languages first, then a persistent cache of
// earlier machine translations, then the online translation service (whose answer is cached).
//
// Every function here may be called from any thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.hpp"

namespace lirevo {

// The language used when a caller names none.
inline constexpr const char* APP_LANGUAGE = "en";

// The languages with built-in tables, in the column order of those tables.
inline constexpr const char* BUILTIN_LANGUAGES[] = {"da", "de", "fr", "es", "nl", "sv", "no", "pl"};

inline constexpr const char* TRANSLATION_CACHE_FILE = "translation_cache.json";

// The sentence the voice preview speaks when the voice's language has none of its own.
inline constexpr const char* PREVIEW_TEXT =
    "The quick brown fox jumps over the lazy dog. This is a voice preview sample.";

// English text of every interface text key, in table order.
const std::vector<std::pair<std::string, std::string>>& UI_TEXTS();

// The voice-preview sentence of each two-letter language code that has one ("en" included).
// Spoken as written; never translated.
const std::map<std::string, std::string>& PREVIEW_TEXTS();

// The built-in table of one language (lower-cased English text to translation), or null when
// the language has none. All eight tables have the same keys.
const std::unordered_map<std::string, std::string>* ui_translations(const std::string& language);

// Points the translation cache at the per-user folder, where it keeps TRANSLATION_CACHE_FILE,
// and forgets whatever cache was in memory: the file is read again at the first lookup that
// needs it. Called once at start-up (tests call it per case). Until it is called, the cache
// lives in memory only. A temporary file left by a write that never finished is removed.
// `clock` measures the pause after the service failed.
void configure_localization(const std::filesystem::path& per_user_dir,
                            Clock& clock = system_clock());

// The cache file's path; empty before configure_localization.
std::filesystem::path translation_cache_path();

// The English text in the target language (an empty code counts as APP_LANGUAGE). Never
// fails: a text that cannot be translated comes back as it was given. A text that is neither
// built in nor cached costs one bounded request to the service on the calling thread; for a
// short while after the service failed to answer, such texts come back in English at once.
std::string translate_text(const std::string& text, const std::string& target_lang = APP_LANGUAGE);

// The translation the built-in tables or the cache already hold (the text itself in
// English), without asking the service; nullopt when neither has it. Never fails, never
// waits on the network.
std::optional<std::string> known_translation(const std::string& text,
                                             const std::string& target_lang = APP_LANGUAGE);

// The text of `key` in the target language; a key outside the table is its own English
// text. Never fails.
std::string get_text(const std::string& key, const std::string& target_lang = APP_LANGUAGE);

namespace detail {

// After the service could not be reached or refused, texts are not sent to it again for
// this long, so that a window asking for a hundred texts waits for one failure, not for a
// hundred.
inline constexpr std::chrono::seconds SERVICE_RETRY_AFTER{30};

// The text in lower case: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters.
std::string lower_text(const std::string& text);

// The first `count` characters (UTF-8 code points) of the text.
std::string first_chars(const std::string& text, std::size_t count);

// The marker that stands for the placeholder of this index: "__PH0__", "__PH1__", ...
std::string marker(std::size_t index);

// Placeholders ("{error}": a "{", the next "}", no brace between) replaced by markers in
// order of appearance; `runs` holds the placeholder behind each marker.
struct ProtectedText {
    std::string text;
    std::vector<std::string> runs;
};
ProtectedText protect_placeholders(const std::string& text);

// Every marker in the text replaced by its placeholder; nothing when a marker is missing.
std::optional<std::string> restore_placeholders(std::string text,
                                                const std::vector<std::string>& runs);

}  // namespace detail

}  // namespace lirevo
