#pragma once
// The voice catalogue: every voice of both engines, each with a stable key and a locale.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/settings_store.hpp"
#include "base/shared_types.hpp"
#include "language/localization.hpp"
#include "platform/api/local_voice.hpp"
#include "platform/api/paths.hpp"
#include "speech/online_voice_client.hpp"

namespace lirevo {

// Online voices that are always offered, also when the service's list cannot be fetched.
inline constexpr const char* EDGE_FALLBACK_VOICES[] = {
    "en-US-AriaNeural",  "en-US-GuyNeural",     "en-US-JennyNeural",   "en-GB-LibbyNeural",
    "en-GB-RyanNeural",  "en-AU-NatashaNeural", "en-AU-WilliamNeural", "da-DK-ChristelNeural",
    "da-DK-JeppeNeural", "de-DE-KatjaNeural",   "de-DE-ConradNeural",  "fr-FR-DeniseNeural",
    "fr-FR-HenriNeural", "es-ES-ElviraNeural",  "es-ES-AlvaroNeural",
};

inline constexpr const char* EDGE_ENGINE = "edge";
inline constexpr const char* LOCAL_ENGINE = "windows";

// The catalogue in insertion order: voice key to profile.
using VoiceProfiles = std::vector<std::pair<std::string, VoiceProfile>>;

std::string _normalize_locale_text(const std::string& raw);
std::string extract_locale_from_edge_voice(const std::string& short_name);
// The first "ll-RR" at tag boundaries in the identifier and name, else in the language
// texts (also "ll_RR"); else the two-letter language of the first language text that has
// one ("it", "zh" of "zh-cmn"); else "unknown".
std::string extract_locale_from_windows_voice(const LocalVoiceInfo& voice);
// "US | English (en-US)" for a locale with a region, the language's name alone ("English")
// without one, "Unknown" for "unknown": the names in `ui_language` where the interface tables
// or the translation cache hold them, else in English.
std::string locale_to_display_name(const std::string& locale,
                                   const std::string& ui_language = APP_LANGUAGE);
// "edge::<short name>" or "windows::<identifier>".
std::string voice_key(const VoiceProfile& profile);
// The list label: the display name up to its first " (", " | ", the voice name.
std::string voice_list_label(const VoiceProfile& profile,
                             const std::string& ui_language = APP_LANGUAGE);

// Online voices first, then local ones; a later profile with the same key replaces the
// earlier one in place.
VoiceProfiles build_voice_profiles(const std::vector<std::string>& edge_voices,
                                   const std::vector<LocalVoiceInfo>& local_voices);

// The locale of a POSIX locale value ("en_GB.UTF-8", "de_DE@euro", "pt-BR") as the catalogue
// writes locales ("en-GB"; a language alone: "de"); empty for "C", "POSIX" or anything else
// without a two-letter language.
std::string locale_of_posix_value(const std::string& value);
// The system's locale for messages: the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty, as locale_of_posix_value reads it; empty when none is.
std::string system_locale(Paths& paths);

// The voice used while the user has chosen none: one of the interface language (in the system
// locale's region when that is of the same language, else the language's main region, else
// any region), else one of the system locale's language, else of en-US, else of any English,
// else the catalogue's first. Among the voices of the locale found, online voices come first,
// then the list order. None for an empty catalogue.
std::optional<std::string> default_voice_key(const VoiceProfiles& profiles,
                                             const std::string& interface_language,
                                             const std::string& system_locale);
// The key to select: the stored one when the catalogue holds it (whatever voice it is), else
// default_voice_key; none for an empty catalogue.
std::optional<std::string> select_voice_key(const VoiceProfiles& profiles,
                                            const std::optional<std::string>& stored_key,
                                            const std::string& interface_language,
                                            const std::string& system_locale);
// The record the toolbar page receives: "languages", "voices" and "selected_key". Voices are
// listed by locale, online (neural) voices before local ones within a locale, then by label.
// Labels are in `ui_language`; "unknown_label" names the voices without a known language.
Json voice_catalogue_record(const VoiceProfiles& profiles,
                            const std::optional<std::string>& selected_key,
                            const std::string& ui_language = APP_LANGUAGE);

// The two voice lists, each fetched once per process and kept, also when fetching failed.
class VoiceCatalogue {
  public:
    // `system_locale`: the system's locale (see system_locale), used to pick a voice while
    // none is chosen; empty when unknown.
    VoiceCatalogue(OnlineSynthesizer& online, LocalVoice& local_voice,
                   std::string system_locale = {});

    // Sorted, distinct online short names: the built-in list plus the service's.
    std::vector<std::string> get_edge_voices();
    // The local voices; empty when the local engine is unavailable.
    std::vector<LocalVoiceInfo> get_voices();
    const std::string& system_locale() const { return system_locale_; }

  private:
    OnlineSynthesizer& online_;
    LocalVoice& local_voice_;
    const std::string system_locale_;
    std::mutex edge_mutex_;
    std::optional<std::vector<std::string>> EDGE_VOICE_CACHE;
    std::mutex local_mutex_;
    std::optional<std::vector<LocalVoiceInfo>> local_voice_cache_;
};

}  // namespace lirevo
