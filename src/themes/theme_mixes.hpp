#pragma once
// Theme mixes: named blends of several themes, stored in the settings document, one of which
// may be the active look. A mix resolves into a theme payload of the same shape as a plain
// theme's, with its name, per-button icon folders and icon scale added.
//
// Every field of a stored mix is checked again when it is resolved: a mix edited by hand or
// imported resolves to valid themes. Nothing here throws to its caller.

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/settings_store.hpp"
#include "base/shared_types.hpp"

namespace lirevo {

// The ids of every toolbar button, in toolbar order.
inline constexpr const auto& ALL_BUTTON_IDS = TOOLBAR_BUTTON_IDS;
inline constexpr std::array<std::pair<const char*, int>, 3> FONT_SIZE_PRESETS = {{
    {"small", 9},
    {"normal", 10},
    {"large", 11},
}};
inline constexpr std::array<std::pair<const char*, double>, 3> ICON_SIZE_PRESETS = {{
    {"small", 0.82},
    {"normal", 1.0},
    {"large", 1.18},
}};
inline constexpr const char* DEFAULT_FONT_SIZE = "normal";
inline constexpr const char* DEFAULT_ICON_SIZE = "normal";

// The stored sequence of mix records (empty when none or unreadable).
Json list_mixes();
// The first mix with exactly that name; null for none, or for an empty name.
Json get_mix(const std::optional<std::string>& name);
// The mix named by `active_theme_mix`; null when none is active or it no longer exists.
Json get_active_mix();
Json active_mix_in(const Json& settings);

// Stores a mix (a blank name or an unknown base theme: false, nothing stored). Invalid
// optional fields are dropped; an existing mix of that name is replaced and moves last.
// Never activates or deactivates a mix.
bool save_mix(const std::string& name, const std::string& base_theme,
              const std::optional<std::string>& accent_theme = std::nullopt,
              const Json& button_icons = Json::object(),
              const std::optional<std::string>& font_theme = std::nullopt,
              const std::optional<std::string>& font_size = std::nullopt,
              const std::optional<std::string>& icon_size = std::nullopt,
              const std::optional<std::string>& ambient_fx = std::nullopt);
// Removes every mix of that name; deleting the active mix deactivates it.
void delete_mix(const std::string& name);
// Null deactivates; a name no saved mix has gives false and changes nothing.
bool set_active_mix(const std::optional<std::string>& name);

// A mix record resolved into a theme payload (`theme_id` null).
Json resolve_mix_payload(const Json& mix);
Json resolve_mix_payload_in(const Json& settings, const Json& mix);

}  // namespace lirevo
