#include "language/localization.hpp"

#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "base/file_io.hpp"
#include "base/settings_store.hpp"
#include "base/utf8.hpp"
#include "language/online_translation_client.hpp"

namespace lirevo {

namespace detail {

namespace {

char32_t lower_letter(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;  // Latin-1
    if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;    // Latin Extended-A
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
    if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

std::string marker(std::size_t index) { return "__PH" + std::to_string(index) + "__"; }

std::string lower_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lower_letter(lead));
            ++i;
            continue;
        }
        const utf8::Sequence sequence = utf8::decode_at(text, i);
        if (!sequence.valid) {
            out += text[i];  // a stray byte stays as it is
        } else {
            utf8::append(out, lower_letter(sequence.code));
        }
        i += sequence.length;
    }
    return out;
}

std::string first_chars(const std::string& text, std::size_t count) {
    return text.substr(0, utf8::byte_offset(text, count));
}

ProtectedText protect_placeholders(const std::string& text) {
    ProtectedText out;
    // Every "{...}" holding no brace, in order of appearance.
    for (std::size_t open = text.find('{'); open != std::string::npos;) {
        const std::size_t next = text.find_first_of("{}", open + 1);
        if (next == std::string::npos) break;
        if (text[next] == '{') {
            open = next;
            continue;
        }
        out.runs.push_back(text.substr(open, next - open + 1));
        open = text.find('{', next + 1);
    }
    // The i-th run replaces the first remaining occurrence of itself, so a placeholder
    // that appears twice gets two markers.
    out.text = text;
    for (std::size_t i = 0; i < out.runs.size(); ++i) {
        const std::size_t at = out.text.find(out.runs[i]);
        if (at != std::string::npos) out.text.replace(at, out.runs[i].size(), marker(i));
    }
    return out;
}

std::optional<std::string> restore_placeholders(std::string text,
                                                const std::vector<std::string>& runs) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string mark = marker(i);
        std::size_t at = text.find(mark);
        if (at == std::string::npos) return std::nullopt;
        for (; at != std::string::npos; at = text.find(mark, at + runs[i].size())) {
            text.replace(at, mark.size(), runs[i]);
        }
    }
    return text;
}

}  // namespace detail

namespace {

using LanguageCache = std::unordered_map<std::string, std::string>;

// The process-wide translation cache and everything that goes with it, under one lock.
struct CacheState {
    std::mutex mutex;
    std::filesystem::path file;  // empty: memory only
    Clock* clock = &system_clock();
    bool loaded = false;
    std::unordered_map<std::string, LanguageCache> languages;
    // Until when the service is not asked again, and why.
    std::optional<std::chrono::steady_clock::time_point> service_pause_until;
    std::string service_pause_reason;
    // The kinds of failure logged since start-up: each is logged once per run, so that an
    // offline start writes one line, not one per text.
    std::set<std::string> logged_failures;
};

CacheState& cache_state() {
    static CacheState* state = new CacheState;  // lives as long as the process
    return *state;
}

// The cache holds what the user's interface was translated into: a folder made here is the
// user's alone.
void ensure_folder(const std::filesystem::path& file) {
    (void)create_private_folder(file.parent_path());
}

// Reads the cache file into the state. Anything unusable in it counts as absent: a damaged
// file as an empty cache, a language whose entry is not an object as a language without
// entries, an entry whose translation is not text as no entry.
void load_cache_locked(CacheState& state) {
    state.loaded = true;
    state.languages.clear();
    if (state.file.empty()) return;
    ensure_folder(state.file);
    std::ifstream in(state.file, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text.str());
    } catch (const std::exception&) {
        return;
    }
    if (!document.is_object()) return;
    for (auto language = document.begin(); language != document.end(); ++language) {
        if (!language->is_object()) continue;
        LanguageCache& entries = state.languages[language.key()];
        for (auto entry = language->begin(); entry != language->end(); ++entry) {
            if (entry->is_string()) entries.emplace(entry.key(), entry->get<std::string>());
        }
    }
}

// Writes the whole cache over the file: to a temporary file beside it, then renamed over it,
// so that an interrupted write cannot leave a damaged cache behind. A failure is ignored (the
// file calls report through their results, not by throwing).
void write_cache_locked(const CacheState& state) {
    if (state.file.empty()) return;
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [language, entries] : state.languages) {
        nlohmann::json& out = document[language] = nlohmann::json::object();
        for (const auto& [english, translated] : entries) out[english] = translated;
    }
    const std::string text =
        document.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    ensure_folder(state.file);
    std::filesystem::path temporary = state.file;
    temporary += ".tmp";
    // A temporary left by a write that was killed goes first: the new one is made afresh, for
    // the user alone, and flushed to the disk before the rename (the folder after it), so a
    // power loss leaves the old cache or the new one.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (!write_new_file_flushed(temporary, text) || replace_file(temporary, state.file))
        std::filesystem::remove(temporary, ignored);
}

// The cached translation, when there is one. Reads the file at the first call.
std::optional<std::string> cached(const std::string& language, const std::string& key) {
    CacheState& state = cache_state();
    std::lock_guard lock(state.mutex);
    if (!state.loaded) load_cache_locked(state);
    LanguageCache& entries = state.languages[language];
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

// Why the service is not to be asked now, or nothing when it may be asked.
std::optional<std::string> service_paused() {
    CacheState& state = cache_state();
    std::lock_guard lock(state.mutex);
    if (!state.service_pause_until) return std::nullopt;
    if (state.clock->monotonic() >= *state.service_pause_until) {
        state.service_pause_until.reset();
        return std::nullopt;
    }
    return state.service_pause_reason;
}

void pause_service(const std::string& reason) {
    CacheState& state = cache_state();
    std::lock_guard lock(state.mutex);
    state.service_pause_until = state.clock->monotonic() + detail::SERVICE_RETRY_AFTER;
    state.service_pause_reason = reason;
}

// Logs "Translation error: " + the message the first time a failure of `kind` happens in
// this run; later ones of the same kind are left out.
void log_failure_once(const std::string& kind, const std::string& message) {
    CacheState& state = cache_state();
    {
        std::lock_guard lock(state.mutex);
        if (!state.logged_failures.insert(kind).second) return;
    }
    log_error("Translation error: " + message);
}

void store(const std::string& language, const std::string& key, const std::string& translated) {
    CacheState& state = cache_state();
    std::lock_guard lock(state.mutex);
    if (!state.loaded) load_cache_locked(state);
    state.languages[language][key] = translated;
    write_cache_locked(state);
}

}  // namespace

void configure_localization(const std::filesystem::path& per_user_dir, Clock& clock) {
    CacheState& state = cache_state();
    std::lock_guard lock(state.mutex);
    state.file =
        per_user_dir.empty() ? std::filesystem::path() : per_user_dir / TRANSLATION_CACHE_FILE;
    state.clock = &clock;
    state.loaded = false;
    state.languages.clear();
    state.service_pause_until.reset();
    state.service_pause_reason.clear();
    state.logged_failures.clear();
    // A write killed before its rename leaves its temporary file; this process writes the
    // cache only under the lock held here, so one found now is stale.
    if (!state.file.empty()) {
        std::error_code ec;
        std::filesystem::path temporary = state.file;
        temporary += ".tmp";
        if (std::filesystem::symlink_status(temporary, ec).type() ==
            std::filesystem::file_type::regular)
            std::filesystem::remove(temporary, ec);
    }
}

std::filesystem::path translation_cache_path() {
    CacheState& state = cache_state();
    std::lock_guard lock(state.mutex);
    return state.file;
}

std::string translate_text(const std::string& text, const std::string& target_lang) {
    const std::string language = target_lang.empty() ? std::string(APP_LANGUAGE) : target_lang;
    if (language == "en" || text.empty()) return text;
    try {
        const std::string key = detail::lower_text(text);
        if (const auto* table = ui_translations(language)) {
            if (auto it = table->find(key); it != table->end()) return it->second;
        }
        if (auto hit = cached(language, key)) return *hit;

        // The failure that paused the service has been logged; its echoes are not.
        if (service_paused()) return text;
        // The service call runs without the cache lock: two threads that miss on the same
        // text may both ask, and the later answer replaces the earlier one.
        try {
            const detail::ProtectedText guarded = detail::protect_placeholders(text);
            log_info("Translating to " + language + ": " + detail::first_chars(text, 30) + "...");
            const std::optional<std::string> restored = detail::restore_placeholders(
                translate_online(guarded.text, "en", language).text, guarded.runs);
            // A translation that lost a placeholder would keep its marker for good.
            if (!restored) throw std::runtime_error("the answer lost a placeholder");
            const std::string& answer = *restored;
            if (answer.empty()) throw std::runtime_error("the service answered an empty text");
            log_info("Translation result: " + detail::first_chars(answer, 30) + "...");
            store(language, key, answer);
            return answer;
        } catch (const TranslationError& e) {
            if (e.service_down()) pause_service(e.what());
            throw;
        }
    } catch (const TranslationError& e) {
        log_failure_once("service:" + std::to_string(static_cast<int>(e.kind())), e.what());
    } catch (const std::exception& e) {
        log_failure_once(e.what(), e.what());
    } catch (...) {
        log_failure_once("unknown", "unknown failure");
    }
    return text;
}

std::optional<std::string> known_translation(const std::string& text,
                                             const std::string& target_lang) {
    const std::string language = target_lang.empty() ? std::string(APP_LANGUAGE) : target_lang;
    if (language == "en" || text.empty()) return text;
    try {
        const std::string key = detail::lower_text(text);
        if (const auto* table = ui_translations(language)) {
            if (auto it = table->find(key); it != table->end()) return it->second;
        }
        return cached(language, key);
    } catch (...) {
        return std::nullopt;
    }
}

std::string get_text(const std::string& key, const std::string& target_lang) {
    static const std::unordered_map<std::string, std::string> by_key(UI_TEXTS().begin(),
                                                                     UI_TEXTS().end());
    auto it = by_key.find(key);
    return translate_text(it == by_key.end() ? key : it->second, target_lang);
}

}  // namespace lirevo
