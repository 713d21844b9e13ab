#pragma once
// The theme payload: the one record every page takes its whole look from (palette, icon
// folder, caption typography, ambient animation and the four display switches).

#include <optional>
#include <stdexcept>
#include <string>

#include "base/settings_store.hpp"

namespace lirevo {

// An explicit theme id that is not in the theme table.
class UnknownThemeError : public std::invalid_argument {
  public:
    explicit UnknownThemeError(const std::string& id)
        : std::invalid_argument("unknown theme id: " + id) {}
};

// The payload of the asked theme, or of the active look (the active mix, if any) when no
// theme id is given. Throws UnknownThemeError for an explicit id not in the table.
Json theme_payload(const std::optional<std::string>& theme_id = std::nullopt,
                   const std::optional<std::string>& variant = std::nullopt,
                   const std::optional<std::string>& accent = std::nullopt);
Json theme_payload_in(const Json& settings, const std::optional<std::string>& theme_id,
                      const std::optional<std::string>& variant,
                      const std::optional<std::string>& accent);

// The four display switches, as the payload carries them, from a settings document.
struct DisplaySwitches {
    bool animations_enabled = true;
    bool toolbar_compact = false;
    bool dyslexia_font = false;
    bool bionic_reading = false;
};
DisplaySwitches display_switches_in(const Json& settings);
void add_display_switches(Json& payload, const DisplaySwitches& switches);

}  // namespace lirevo
