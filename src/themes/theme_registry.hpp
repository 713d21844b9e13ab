#pragma once
// The theme table and everything the windows' colours are resolved from: palettes in every
// variant, the active theme, variant and accent (kept in the settings document), and the
// accent family derived from one picked colour.
//
// Nothing is cached: every query reads the settings document afresh, so an imported document
// is honoured by the next query. Nothing here throws to its caller.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/settings_store.hpp"
#include "base/shared_types.hpp"

namespace lirevo {

// A palette: an object from token name to "#RRGGBB", in token order.
using Palette = Json;

inline constexpr const char* DEFAULT_THEME_ID = "pirate";
inline constexpr const char* DEFAULT_VARIANT = "dark";

// The 44 tokens of every fixed palette, in order.
inline constexpr std::array<const char*, 44> PALETTE_TOKENS = {
    "bg",
    "panel",
    "panel_border",
    "inset",
    "inset_border",
    "inset_edit",
    "accent",
    "accent_hover",
    "accent_text",
    "text",
    "text_heading",
    "text_muted",
    "border",
    "cancel_bg",
    "cancel_hover",
    "sel_bg",
    "sel_fg",
    "success",
    "success_active",
    "danger",
    "danger_track",
    "dropdown_bg",
    "section_bg",
    "row_hover",
    "secondary_bg",
    "secondary_hover",
    "toolbar_bg",
    "text_secondary",
    "danger_text",
    "success_btn",
    "success_btn_hover",
    "slider_track",
    "slider_progress",
    "slider_handle",
    "slider_handle_hover",
    "dropdown_hover",
    "dropdown_border",
    "status_error",
    "status_warn",
    "status_paused",
    "status_searching",
    "status_idle",
    "text_disabled",
    "slider_disabled_progress",
};

// The tokens a pickable-accent theme derives from its accent instead of storing them.
inline constexpr std::array<const char*, 8> ACCENT_FAMILY_TOKENS = {
    "accent",        "accent_hover",        "accent_text",      "slider_progress",
    "slider_handle", "slider_handle_hover", "status_searching", "sel_bg",
};

// The eleven ambient animation kinds; the pages draw them.
inline constexpr std::array<const char*, 11> AMBIENT_FX_KINDS = {
    "ember",   "stars", "fireflies", "bubbles",  "clouds", "scanline",
    "shimmer", "smoke", "comet",     "plankton", "none",
};

// The icon file of each toolbar button, in toolbar order (from TOOLBAR_BUTTONS).
inline constexpr auto ICON_FILES = [] {
    std::array<std::pair<const char*, const char*>, std::size(TOOLBAR_BUTTONS)> files{};
    for (size_t i = 0; i < files.size(); ++i) {
        files[i] = {TOOLBAR_BUTTONS[i].id, TOOLBAR_BUTTONS[i].icon};
    }
    return files;
}();

struct IconRecolor {
    std::string badge;
    std::string glyph;
};

// One entry of the theme table.
struct ThemeRecord {
    std::string id;
    std::string name;
    std::string description;
    std::string images_dir;  // below webui/Images; may hold one slash
    std::optional<std::string> collection;
    std::string ambient_fx;
    std::string caption_font_family;
    std::string caption_weight;  // "bold" or "normal"
    std::string caption_slant;   // "roman" or "italic"
    int caption_size = 10;
    bool caption_uppercase = false;
    std::string caption_prefix;
    bool supports_light_dark = false;
    bool customizable_accent = false;
    // variant -> palette (fixed-palette themes) or neutrals (pickable-accent themes), in order.
    std::vector<std::pair<std::string, Palette>> palettes;
    std::vector<std::pair<std::string, Palette>> neutrals;
    std::vector<std::pair<std::string, std::string>> default_accent;  // variant -> colour
    std::vector<std::string> accent_presets;
    std::optional<IconRecolor> icon_recolor;

    // The variants: the keys of `neutrals` for a pickable-accent theme, else of `palettes`.
    std::vector<std::string> variants() const;
    bool has_variant(std::string_view variant) const;
};

// The themes in display order.
class ThemeTable {
  public:
    explicit ThemeTable(std::vector<ThemeRecord> records);
    const ThemeRecord* find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id) != nullptr; }
    const ThemeRecord& at(std::string_view id) const;  // the default theme for an unknown id
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }
    size_t size() const { return records_.size(); }

  private:
    std::vector<ThemeRecord> records_;
};

extern const ThemeTable THEMES;

// ---- queries and choices (settings document) ----

// The palette of a theme, variant and accent; any argument missing or unusable falls back
// (unknown theme: the active one; no variant: the stored one; a variant the theme lacks: dark;
// no accent: the accent in force).
Palette resolve_palette(const std::optional<std::string>& theme_id = std::nullopt,
                        const std::optional<std::string>& variant = std::nullopt,
                        const std::optional<std::string>& accent = std::nullopt);
// The same against a settings document already loaded.
Palette resolve_palette_in(const Json& settings, const std::optional<std::string>& theme_id,
                           const std::optional<std::string>& variant,
                           const std::optional<std::string>& accent);

std::string get_active_theme_id();
std::string get_active_variant();
// The accent in force for a pickable-accent theme (unknown id: the active theme); nullopt
// for a fixed-palette theme.
std::optional<std::string> get_active_accent(
    const std::optional<std::string>& theme_id = std::nullopt);

std::string active_theme_id_in(const Json& settings);
std::string active_variant_in(const Json& settings);
std::optional<std::string> active_accent_in(const Json& settings,
                                            const std::optional<std::string>& theme_id);

// Makes a theme active (unknown id: nothing happens); the variant falls back to dark.
void set_active_theme(const std::string& theme_id,
                      const std::optional<std::string>& variant = std::nullopt);
// Stores the picked accent of a pickable-accent theme; anything else, or a colour that is
// not "#" and six hexadecimal digits, stores nothing.
void set_theme_accent(const std::string& theme_id, const std::string& colour);

// ---- colour arithmetic ----

// "#" and exactly six hexadecimal digits.
bool is_hex_colour(std::string_view colour);
// Drops leading hash signs and reads six hexadecimal digits; nullopt when they are not there.
std::optional<std::array<int, 3>> _hex_to_rgb(std::string_view colour);
// Rounds each channel half to even, clamps to 0-255, "#RRGGBB" in upper case.
std::string _rgb_to_hex(double r, double g, double b);
// Weighted blend: a * weight + b * (1 - weight) per channel.
std::string _mix(std::string_view a, std::string_view b, double weight_of_a);
std::string _lighten(std::string_view colour, double amount);
std::string _darken(std::string_view colour, double amount);
// "#101418" on backgrounds whose luma is above 0.6, else "#FFFFFF".
std::string _contrast_text(std::string_view colour);
// The neutrals with the accent family derived from `accent`.
Palette _build_accent_palette(const Palette& neutrals, const std::string& accent,
                              const std::string& variant);

}  // namespace lirevo
