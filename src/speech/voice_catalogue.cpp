/*
 * Turns the raw voice lists of an online and a local speech engine into one catalogue, picks a
 * default voice from it and renders it as JSON. Each voice's locale is read from its identifiers
 * and normalised to "ll-RR", "ll" or "unknown"; the labels, the default choice and the sort order
 * all rest on that form. VoiceCatalogue supplies the two lists and caches each under its own
 * mutex. The functions that build, select and render keep no state of their own and work on the
 * VoiceProfiles passed to them. A selected key therefore has to come from the same build as the
 * profiles it is used with.
 */
#include "speech/voice_catalogue.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <tuple>

namespace lirevo {

namespace {

// These tests cover ASCII only and ignore the C locale, so the bytes of a multi-byte UTF-8
// character count as neither letters nor digits.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

std::string lower(std::string text) {
    for (char& c : text) {
        if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (is_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string trim_ascii(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos) return "";
    const auto end = text.find_last_not_of(" \t\r\n\v\f");
    // `end` is the index of the last kept character, hence the + 1: " en " gives begin 1, end 2
    // and a length of 2.
    return text.substr(begin, end - begin + 1);
}

// Always returns at least one part, even for empty text, so callers may read parts[0] unchecked.
// Empty parts are kept: "en-" gives "en" and "".
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        // When no separator is left, `at` is npos and the huge length is clamped by substr, which
        // yields the rest of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

bool is_alnum(char c) { return is_lower(c) || is_upper(c) || (c >= '0' && c <= '9'); }

// The first "ll-RR" (or "ll_RR" when `underscore`) in the text that stands at tag
// boundaries: no letter or digit just before or just after it, so that "chr-US-Qaaa" does
// not yield "hr-US" and "en-USA" does not yield "en-US".
std::optional<std::string> find_locale(const std::string& text, bool underscore) {
    // Written as an addition because size() is unsigned: size() - 5 would wrap around for texts
    // shorter than five characters.
    for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
        const char separator = text[i + 2];
        if (is_lower(text[i]) && is_lower(text[i + 1]) &&
            (separator == '-' || (underscore && separator == '_')) && is_upper(text[i + 3]) &&
            is_upper(text[i + 4]) && (i == 0 || !is_alnum(text[i - 1])) &&
            (i + 5 == text.size() || !is_alnum(text[i + 5]))) {
            return text.substr(i, 5);
        }
    }
    return std::nullopt;
}

// The language of a tag without a region ("it", "zh-cmn", "en-029"): its first subtag when
// that is two letters, in lower case.
std::optional<std::string> language_only(const std::string& tag) {
    const std::string text = trim_ascii(tag);
    const auto end = text.find_first_of("-_");
    // Without a separator `end` is npos, and the whole tag is the first subtag.
    const std::string first = text.substr(0, end);
    if (first.size() != 2 || !std::all_of(first.begin(), first.end(),
                                          [](char c) { return is_lower(c) || is_upper(c); })) {
        return std::nullopt;
    }
    return lower(first);
}

}  // namespace

// Yields "ll-RR" only for exactly two parts of two characters each, so "EN_gb" becomes "en-GB".
// Other tags keep just a two-character first part: "zh-Hans-CN" becomes "zh" and "en-029" becomes
// "en", while "eng" is "unknown". Only lengths are tested here; locale_of_posix_value adds its own
// check for letters.
std::string _normalize_locale_text(const std::string& raw) {
    std::string text = trim_ascii(raw);
    if (text.empty()) return "unknown";
    std::replace(text.begin(), text.end(), '_', '-');
    const auto parts = split(text, '-');
    if (parts.size() == 2 && parts[0].size() == 2 && parts[1].size() == 2) {
        return lower(parts[0]) + "-" + upper(parts[1]);
    }
    if (parts[0].size() == 2) return lower(parts[0]);
    return "unknown";
}

std::string extract_locale_from_edge_voice(const std::string& short_name) {
    // The size test comes first so that the indexes up to 5 are valid. The pattern must start the
    // name and end in a hyphen: "en-GB-RyanNeural" gives "en-GB", while a three-letter language
    // such as "fil-PH-" fails at the third character and gives "unknown".
    if (short_name.size() >= 6 && is_lower(short_name[0]) && is_lower(short_name[1]) &&
        short_name[2] == '-' && is_upper(short_name[3]) && is_upper(short_name[4]) &&
        short_name[5] == '-') {
        return _normalize_locale_text(short_name.substr(0, 5));
    }
    return "unknown";
}

std::string extract_locale_from_windows_voice(const LocalVoiceInfo& voice) {
    // The space between identifier and name acts as a tag boundary, so no locale can be pieced
    // together from the end of one and the start of the other.
    if (auto found = find_locale(voice.id + " " + voice.name, false)) {
        return _normalize_locale_text(*found);
    }
    // This pass covers all language texts before the next one starts, so a locale with a region in
    // a later text wins over a bare language in an earlier one.
    for (const auto& language : voice.languages) {
        if (auto found = find_locale(language, true)) return _normalize_locale_text(*found);
    }
    // Most local voices name a language without a region: they are listed under it.
    for (const auto& language : voice.languages) {
        if (auto found = language_only(language)) return *found;
    }
    return "unknown";
}

namespace {

// English names of languages that local voices speak beyond LANGUAGE_NAME_MAP, so that such a
// voice is listed under its language's name rather than a bare code.
constexpr std::pair<std::string_view, std::string_view> MORE_LANGUAGE_NAMES[] = {
    {"af", "Afrikaans"},   {"am", "Amharic"},
    {"an", "Aragonese"},   {"as", "Assamese"},
    {"az", "Azerbaijani"}, {"ba", "Bashkir"},
    {"be", "Belarusian"},  {"bn", "Bengali"},
    {"bs", "Bosnian"},     {"ca", "Catalan"},
    {"cv", "Chuvash"},     {"eo", "Esperanto"},
    {"eu", "Basque"},      {"fa", "Persian"},
    {"ga", "Irish"},       {"gd", "Scottish Gaelic"},
    {"gl", "Galician"},    {"gn", "Guarani"},
    {"gu", "Gujarati"},    {"ht", "Haitian Creole"},
    {"hy", "Armenian"},    {"ia", "Interlingua"},
    {"io", "Ido"},         {"is", "Icelandic"},
    {"ka", "Georgian"},    {"kk", "Kazakh"},
    {"kl", "Greenlandic"}, {"kn", "Kannada"},
    {"ku", "Kurdish"},     {"ky", "Kyrgyz"},
    {"la", "Latin"},       {"lb", "Luxembourgish"},
    {"mi", "Maori"},       {"mk", "Macedonian"},
    {"ml", "Malayalam"},   {"mn", "Mongolian"},
    {"mr", "Marathi"},     {"mt", "Maltese"},
    {"my", "Burmese"},     {"nb", "Norwegian Bokmål"},
    {"ne", "Nepali"},      {"nn", "Norwegian Nynorsk"},
    {"om", "Oromo"},       {"or", "Odia"},
    {"pa", "Punjabi"},     {"ps", "Pashto"},
    {"qu", "Quechua"},     {"sd", "Sindhi"},
    {"si", "Sinhala"},     {"sq", "Albanian"},
    {"sr", "Serbian"},     {"sw", "Swahili"},
    {"ta", "Tamil"},       {"te", "Telugu"},
    {"tk", "Turkmen"},     {"tl", "Tagalog"},
    {"tn", "Tswana"},      {"tt", "Tatar"},
    {"ug", "Uyghur"},      {"ur", "Urdu"},
    {"uz", "Uzbek"},       {"yo", "Yoruba"},
    {"zu", "Zulu"},
};

// The language's name in the interface language where a built-in or cached translation has
// it, else in English, else the code in capitals.
std::string language_name(const std::string& base, const std::string& ui_language) {
    std::string english;
    using Names = std::span<const std::pair<std::string_view, std::string_view>>;
    for (const Names table : {Names(LANGUAGE_NAME_MAP), Names(MORE_LANGUAGE_NAMES)}) {
        for (const auto& [code, name] : table) {
            // The empty test keeps the first match, so LANGUAGE_NAME_MAP takes precedence over
            // MORE_LANGUAGE_NAMES for a code found in both.
            if (english.empty() && code == base) english = std::string(name);
        }
    }
    if (english.empty()) return upper(base);
    return known_translation(english, ui_language).value_or(english);
}

}  // namespace

std::string locale_to_display_name(const std::string& locale, const std::string& ui_language) {
    if (locale.empty() || locale == "unknown")
        return known_translation("Unknown", ui_language).value_or("Unknown");
    const auto parts = split(locale, '-');
    const std::string name = language_name(lower(parts[0]), ui_language);
    // A locale without a region is its language alone.
    if (parts.size() < 2) return name;
    return upper(parts[1]) + " | " + name + " (" + locale + ")";
}

std::string voice_key(const VoiceProfile& profile) {
    // The prefix keeps the engines apart when both use the same identifier. Any engine other than
    // LOCAL_ENGINE gets "edge::".
    return (profile.engine == LOCAL_ENGINE ? std::string("windows::") : std::string("edge::")) +
           profile.voice_id;
}

std::string voice_list_label(const VoiceProfile& profile, const std::string& ui_language) {
    // The stored display name was built in APP_LANGUAGE by build_voice_profiles, so it can be
    // reused for that language; any other has to be computed from the locale.
    const std::string display = ui_language == APP_LANGUAGE
                                    ? profile.language_display
                                    : locale_to_display_name(profile.locale, ui_language);
    // Cuts the locale code: "US | English (en-US)" with the voice "Aria" becomes "US | English |
    // Aria". A name without " (" makes find return npos and is kept whole.
    return display.substr(0, display.find(" (")) + " | " + profile.voice_name;
}

VoiceProfiles build_voice_profiles(const std::vector<std::string>& edge_voices,
                                   const std::vector<LocalVoiceInfo>& local_voices) {
    VoiceProfiles profiles;
    auto add = [&profiles](VoiceProfile profile) {
        // The key is computed before the profile is moved from, since it is built from the
        // profile's engine and identifier.
        std::string key = voice_key(profile);
        // A linear search over a vector keeps the insertion order, which default_voice_key relies
        // on for its last resort and for ties.
        for (auto& [existing_key, existing] : profiles) {
            if (existing_key == key) {
                existing = std::move(profile);
                return;
            }
        }
        profiles.emplace_back(std::move(key), std::move(profile));
    };
    for (const auto& name : edge_voices) {
        const std::string locale = extract_locale_from_edge_voice(name);
        add({EDGE_ENGINE, name, name, locale, locale_to_display_name(locale)});
    }
    for (const auto& voice : local_voices) {
        const std::string locale = extract_locale_from_windows_voice(voice);
        add({LOCAL_ENGINE, voice.id, voice.name, locale, locale_to_display_name(locale)});
    }
    return profiles;
}

std::string locale_of_posix_value(const std::string& value) {
    // language[_territory][.codeset][@modifier]
    const std::string tag = trim_ascii(value.substr(0, value.find_first_of(".@")));
    const std::string locale = _normalize_locale_text(tag);
    if (locale == "unknown") return {};
    // Normalisation accepts any two characters as a language, so a value such as "a1_GB" gets this
    // far and is turned away here.
    const bool letters = std::all_of(locale.begin(), locale.end(),
                                     [](char c) { return is_lower(c) || is_upper(c) || c == '-'; });
    return letters ? locale : std::string();
}

std::string system_locale(Paths& paths) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = paths.env(name);
        // The first non-empty variable decides even when it names no language: LC_ALL=C with
        // LANG=de_DE gives an empty result, and LANG is not consulted.
        if (value && !value->empty()) return locale_of_posix_value(*value);
    }
    return {};
}

namespace {

// Expects a normalised locale. "unknown" would give "un", so callers that could hold it test for
// it or compare the result with a real language.
std::string language_of(const std::string& locale) { return lower(locale.substr(0, 2)); }

// The region a language's voices are usually wanted in, where it is not the language's own
// code in capitals (de-DE, fr-FR).
std::string main_region(const std::string& language) {
    static const std::pair<const char*, const char*> regions[] = {
        {"en", "US"}, {"da", "DK"}, {"sv", "SE"}, {"ja", "JP"}, {"ko", "KR"}, {"zh", "CN"},
        {"el", "GR"}, {"cs", "CZ"}, {"uk", "UA"}, {"he", "IL"}, {"hi", "IN"}, {"ar", "SA"},
        {"ms", "MY"}, {"vi", "VN"}, {"et", "EE"}, {"sl", "SI"}, {"cy", "GB"}, {"nb", "NO"},
    };
    for (const auto& [code, region] : regions) {
        if (language == code) return region;
    }
    // Covers languages whose code doubles as the region: "it" gives "IT".
    return upper(language);
}

}  // namespace

// Builds a ranked list of locales, then scans the whole catalogue once per entry and stops at the
// first entry with a match. The locale therefore outweighs the engine: a local voice in a better
// locale beats an online voice in a later one.
std::optional<std::string> default_voice_key(const VoiceProfiles& profiles,
                                             const std::string& interface_language,
                                             const std::string& system_locale) {
    if (profiles.empty()) return std::nullopt;
    // Locales to look for, best first: an exact locale ("en-GB"), or a language alone ("en"),
    // which any locale of that language matches.
    std::vector<std::string> wanted;
    // Adds up to three entries, narrowest first. Repeats can occur, as when the region is already
    // the main one, and are harmless: an entry that matched nothing matches nothing again.
    const auto prefer = [&wanted](const std::string& language, const std::string& region) {
        if (language.size() != 2) return;
        if (!region.empty()) wanted.push_back(language + "-" + region);
        wanted.push_back(language + "-" + main_region(language));
        wanted.push_back(language);
    };
    const std::string ui = _normalize_locale_text(interface_language);
    const std::string system = system_locale.empty() ? "" : _normalize_locale_text(system_locale);
    const auto region_of = [](const std::string& locale) {
        // Five characters mean "ll-RR", with the region starting at index 3; a bare language has
        // none.
        return locale.size() == 5 ? locale.substr(3) : std::string();
    };
    if (ui != "unknown") {
        std::string region = region_of(ui);
        // Only an interface language without a region borrows the system's. With "en" and "en-GB"
        // the list starts "en-GB", "en-US", "en"; with "de" and "en-GB" it starts "de-DE", "de",
        // and the English entries follow.
        if (region.empty() && !system.empty() && language_of(system) == language_of(ui)) {
            region = region_of(system);
        }
        prefer(language_of(ui), region);
    }
    if (!system.empty() && system != "unknown") prefer(language_of(system), region_of(system));
    prefer("en", "US");

    for (const std::string& locale : wanted) {
        const VoiceProfile* best = nullptr;
        const std::string* best_key = nullptr;
        for (const auto& [key, profile] : profiles) {
            // A two-character entry matches on language alone. "unknown" is excluded first because
            // its leading letters would otherwise read as the language "un".
            const bool matches = locale.size() == 2 ? profile.locale != "unknown" &&
                                                          language_of(profile.locale) == locale
                                                    : profile.locale == locale;
            if (!matches) continue;
            // Online before local, then the locale and label order of the page's list.
            const auto rank = [](const VoiceProfile& p) {
                // false sorts before true, so profiles that are not local come first.
                return std::make_tuple(p.engine == LOCAL_ENGINE, p.locale, voice_list_label(p));
            };
            // The strict comparison keeps the earlier profile when two rank equal.
            if (!best || rank(profile) < rank(*best)) {
                best = &profile;
                best_key = &key;
            }
        }
        if (best_key) return *best_key;
    }
    // No wanted locale matched, not even English. front() is valid because the empty catalogue
    // returned at the top.
    return profiles.front().first;
}

std::optional<std::string> select_voice_key(const VoiceProfiles& profiles,
                                            const std::optional<std::string>& stored_key,
                                            const std::string& interface_language,
                                            const std::string& system_locale) {
    if (profiles.empty()) return std::nullopt;
    if (stored_key) {
        // The stored key is looked up rather than trusted to exist, since a voice may have left
        // the catalogue since it was saved; it then falls through to the default.
        for (const auto& [key, profile] : profiles) {
            if (key == *stored_key) return key;
        }
    }
    return default_voice_key(profiles, interface_language, system_locale);
}

Json voice_catalogue_record(const VoiceProfiles& profiles,
                            const std::optional<std::string>& selected_key,
                            const std::string& ui_language) {
    // A set makes the language list distinct and sorted by code, however many voices share a
    // locale.
    std::set<std::string> locales;
    struct Row {
        std::string key, locale, label, engine;
    };
    std::vector<Row> rows;
    for (const auto& [key, profile] : profiles) {
        // Voices of unknown locale add no language entry but still get a row, which the page can
        // name with "unknown_label".
        if (profile.locale != "unknown") locales.insert(profile.locale);
        rows.push_back({key, profile.locale, voice_list_label(profile, ui_language),
                        profile.engine == LOCAL_ENGINE ? LOCAL_ENGINE : EDGE_ENGINE});
    }
    // Stable, so rows equal in locale, engine and label keep their catalogue order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.locale != b.locale) return a.locale < b.locale;
        const bool a_local = a.engine == LOCAL_ENGINE;
        const bool b_local = b.engine == LOCAL_ENGINE;
        // The engines differ here, so `a` comes first exactly when `b` is the local one.
        if (a_local != b_local) return b_local;
        return a.label < b.label;
    });
    Json languages = Json::array();
    for (const auto& locale : locales) {
        languages.push_back(
            {{"code", locale}, {"label", locale_to_display_name(locale, ui_language)}});
    }
    Json voices = Json::array();
    for (const auto& row : rows) {
        voices.push_back({{"key", row.key},
                          {"locale", row.locale},
                          {"label", row.label},
                          {"engine", row.engine}});
    }
    return Json{{"languages", std::move(languages)},
                {"voices", std::move(voices)},
                {"unknown_label", locale_to_display_name("unknown", ui_language)},
                {"selected_key", selected_key ? Json(*selected_key) : Json(nullptr)}};
}

// Both engines are held by reference and must outlive the catalogue.
VoiceCatalogue::VoiceCatalogue(OnlineSynthesizer& online, LocalVoice& local_voice,
                               std::string system_locale)
    : online_(online), local_voice_(local_voice), system_locale_(std::move(system_locale)) {}

std::vector<std::string> VoiceCatalogue::get_edge_voices() {
    // The lock is held during the fetch, so simultaneous first callers wait for one request
    // instead of each sending their own. Local voices have a separate mutex and are not held up by
    // a slow service.
    std::lock_guard lock(edge_mutex_);
    if (EDGE_VOICE_CACHE) return *EDGE_VOICE_CACHE;
    // The built-in names go in before the request, so they are already in place if voice_list
    // throws.
    std::vector<std::string> names(std::begin(EDGE_FALLBACK_VOICES),
                                   std::end(EDGE_FALLBACK_VOICES));
    try {
        for (auto& name : online_.voice_list()) {
            if (!name.empty()) names.push_back(std::move(name));
        }
    } catch (...) {
        // Unreachable service: the built-in list stands for this run.
    }
    std::sort(names.begin(), names.end());
    // unique drops only adjacent duplicates, so the sort has to come first; it removes built-in
    // names that the service lists too.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Stored after a failed request as well, so later calls return this list without asking the
    // service again. Callers get a copy and cannot alter the cache.
    EDGE_VOICE_CACHE = names;
    return names;
}

std::vector<LocalVoiceInfo> VoiceCatalogue::get_voices() {
    std::lock_guard lock(local_mutex_);
    if (local_voice_cache_) return *local_voice_cache_;
    std::vector<LocalVoiceInfo> voices;
    // No result from the engine leaves the list empty, and that empty list is cached like any
    // other, so the engine is not asked again.
    if (auto listed = local_voice_.voices()) voices = std::move(*listed);
    local_voice_cache_ = voices;
    return voices;
}

}  // namespace lirevo
