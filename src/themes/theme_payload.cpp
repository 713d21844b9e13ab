/*
 * Builds the record that describes a theme's whole look from a settings document. A request
 * without a theme id goes to the active mix first and is handed to the mix resolver; otherwise the
 * theme's table row, its resolved palette and the display switches are put together here. Both
 * routes add the switches through the same helper, so those keys agree.
 */
#include "themes/theme_payload.hpp"

#include "base/settings_model.hpp"
#include "themes/theme_mixes.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {

DisplaySwitches display_switches_in(const Json& settings) {
    DisplaySwitches switches;
    switches.animations_enabled = setting_flag(settings, SettingKey::animations_enabled);
    switches.toolbar_compact = setting_flag(settings, SettingKey::toolbar_compact);
    switches.dyslexia_font = setting_flag(settings, SettingKey::dyslexia_font);
    switches.bionic_reading = setting_flag(settings, SettingKey::bionic_reading);
    return switches;
}

void add_display_switches(Json& payload, const DisplaySwitches& switches) {
    payload["animations_enabled"] = switches.animations_enabled;
    payload["toolbar_compact"] = switches.toolbar_compact;
    payload["dyslexia_font"] = switches.dyslexia_font;
    payload["bionic_reading"] = switches.bionic_reading;
}

Json theme_payload_in(const Json& settings, const std::optional<std::string>& theme_id,
                      const std::optional<std::string>& variant,
                      const std::optional<std::string>& accent) {
    // Only a request without an id can show a mix, and then the variant and accent arguments are
    // not used: the mix brings its own.
    if (!theme_id) {
        const Json mix = active_mix_in(settings);
        if (mix.is_object()) return resolve_mix_payload_in(settings, mix);
    }
    // Has to be checked before `at`, which would quietly return the default theme for an unknown
    // id.
    if (theme_id && !THEMES.contains(*theme_id)) throw UnknownThemeError(*theme_id);
    // The reference points into the global table, not at the temporary id string, so it stays
    // valid.
    const ThemeRecord& theme = THEMES.at(theme_id ? *theme_id : active_theme_id_in(settings));
    const std::string shown_variant = variant ? *variant : active_variant_in(settings);

    Json payload = Json::object();
    payload["theme_id"] = theme.id;
    payload["variant"] = shown_variant;
    payload["tokens"] = resolve_palette_in(settings, theme.id, shown_variant, accent);
    payload["images_dir"] = theme.images_dir;
    payload["ambient_fx"] = theme.ambient_fx.empty() ? std::string("ember") : theme.ambient_fx;
    payload["caption_font"] = Json{
        {"family",
         theme.caption_font_family.empty() ? std::string("Segoe UI") : theme.caption_font_family},
        {"weight", theme.caption_weight.empty() ? std::string("bold") : theme.caption_weight},
        {"slant", theme.caption_slant.empty() ? std::string("roman") : theme.caption_slant},
        {"size", theme.caption_size > 0 ? theme.caption_size : 12},
        {"uppercase", theme.caption_uppercase},
        {"prefix", theme.caption_prefix},
    };
    add_display_switches(payload, display_switches_in(settings));
    return payload;
}

Json theme_payload(const std::optional<std::string>& theme_id,
                   const std::optional<std::string>& variant,
                   const std::optional<std::string>& accent) {
    // Loads the settings once, so theme, palette and switches all come from the same snapshot.
    return theme_payload_in(load_settings(), theme_id, variant, accent);
}

}  // namespace lirevo
