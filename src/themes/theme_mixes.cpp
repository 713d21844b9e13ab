/*
 * Stores, looks up and activates named theme blends in the settings document, and turns one into a
 * full theme payload. Saving checks the name and ids first, then swaps the record in through a
 * settings update. Resolving trusts none of the stored fields: it checks each against the theme
 * table or a preset list and falls back to the base theme, or to a default where the base has
 * none. The functions ending in `_in` work on a settings document passed to them, so one payload
 * is built from one snapshot; their counterparts load the settings first.
 */
#include "themes/theme_mixes.hpp"

#include <algorithm>

#include "base/settings_model.hpp"
#include "themes/theme_payload.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {

namespace {

// The accent tokens an accent theme lends a mix; `sel_bg` is blended afresh.
constexpr const char* LENT_ACCENT_TOKENS[] = {
    "accent",        "accent_hover",        "accent_text",      "slider_progress",
    "slider_handle", "slider_handle_hover", "status_searching",
};

// Copies only the object entries, so callers may search the result with `find` without checking
// each entry's type again.
Json mixes_in(const Json& settings) {
    Json mixes = Json::array();
    for (const Json& mix : setting_value(settings, SettingKey::theme_mixes)) {
        if (mix.is_object()) mixes.push_back(mix);
    }
    return mixes;
}

// A text field of a stored mix; anything but a non-empty string reads as absent.
std::optional<std::string> field(const Json& mix, const char* key) {
    // An absent field comes back as nullopt, which never equals a name. A mix without a usable
    // name therefore cannot be matched by lookup, deletion or activation.
    auto it = mix.find(key);
    if (it == mix.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Turns an id the theme table lacks into nullopt, so that callers can chain `value_or` with their
// own fallback.
std::optional<std::string> known_theme(const std::optional<std::string>& id) {
    return id && THEMES.contains(*id) ? id : std::nullopt;
}

bool is_button_id(const std::string& id) {
    return std::any_of(ALL_BUTTON_IDS.begin(), ALL_BUTTON_IDS.end(),
                       [&](const char* b) { return id == b; });
}

bool is_ambient_kind(const std::string& kind) {
    return std::any_of(AMBIENT_FX_KINDS.begin(), AMBIENT_FX_KINDS.end(),
                       [&](const char* k) { return kind == k; });
}

template <typename Table>
bool is_preset(const Table& table, const std::string& name) {
    return std::any_of(table.begin(), table.end(), [&](const auto& p) { return name == p.first; });
}

// Looks a preset up by name and falls back to the "normal" entry, then to the first one. With
// FONT_SIZE_PRESETS, "large" gives 11, while "huge" or no name gives 10.
template <typename Table>
auto preset_value(const Table& table, const std::optional<std::string>& name) {
    for (const auto& [key, value] : table) {
        if (name && *name == key) return value;
    }
    for (const auto& [key, value] : table) {
        // The keys are C strings, so one side has to become a std::string; a plain `==` would
        // compare pointers.
        if (std::string(key) == "normal") return value;
    }
    return table[0].second;
}

std::string trim_blanks(const std::string& text) {
    // The range from tab to carriage return also covers newline, vertical tab and form feed.
    // Taking an unsigned char keeps UTF-8 bytes above 127 from turning negative.
    const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    // Text made only of blanks leaves begin equal to end and gives an empty string, which save_mix
    // refuses.
    return text.substr(begin, end - begin);
}

Json text_or_null(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The stored mixes without the one of this name (entries that are not mixes stay as they are).
Json without_mix(const Json& settings, const std::string& name) {
    Json kept = Json::array();
    for (const Json& mix : setting_value(settings, SettingKey::theme_mixes)) {
        // Drops every entry of that name, not just the first, so duplicates in a hand-edited
        // document go together.
        if (!(mix.is_object() && field(mix, "name") == name)) kept.push_back(mix);
    }
    return kept;
}

// The variant a mix shows for a base theme: the stored one when the base has it, else dark.
std::string mix_variant(const Json& settings, const ThemeRecord& base) {
    const std::string stored = setting_text(settings, SettingKey::theme_variant);
    // With "light" stored, a mix based on "boring" shows light, but one based on "pirate" shows
    // dark because that theme has no light palette.
    return base.has_variant(stored) ? stored : std::string(DEFAULT_VARIANT);
}

}  // namespace

Json list_mixes() { return mixes_in(load_settings()); }

Json get_mix(const std::optional<std::string>& name) {
    if (!name || name->empty()) return nullptr;
    for (const Json& mix : mixes_in(load_settings())) {
        // The comparison is exact and the asked name is not trimmed, whereas save_mix trims: a mix
        // saved as " Dusk " is found as "Dusk".
        if (field(mix, "name") == *name) return mix;
    }
    return nullptr;
}

// Null for a name that no longer matches lets theme_payload_in go on to the plain active theme.
Json active_mix_in(const Json& settings) {
    const auto name = setting_text_or_none(settings, SettingKey::active_theme_mix);
    if (!name) return nullptr;
    for (const Json& mix : mixes_in(settings)) {
        if (field(mix, "name") == *name) return mix;
    }
    return nullptr;
}

Json get_active_mix() { return active_mix_in(load_settings()); }

bool save_mix(const std::string& raw_name, const std::string& base_theme,
              const std::optional<std::string>& accent_theme, const Json& button_icons,
              const std::optional<std::string>& font_theme,
              const std::optional<std::string>& font_size,
              const std::optional<std::string>& icon_size,
              const std::optional<std::string>& ambient_fx) {
    try {
        const std::string name = trim_blanks(raw_name);
        if (name.empty() || !THEMES.contains(base_theme)) return false;

        // Pairs with an unknown button or theme are left out one by one; the remaining pairs are
        // still saved.
        Json icons = Json::object();
        if (button_icons.is_object()) {
            for (const auto& [button, theme] : button_icons.items()) {
                if (is_button_id(button) && theme.is_string() &&
                    THEMES.contains(theme.get<std::string>())) {
                    icons[button] = theme;
                }
            }
        }
        Json record = Json::object();
        record["name"] = name;
        record["base_theme"] = base_theme;
        // An unknown accent theme is stored as the base theme's own id, which the resolver reads
        // as no lent accent.
        record["accent_theme"] = known_theme(accent_theme).value_or(base_theme);
        record["button_icons"] = icons;
        record["font_theme"] = text_or_null(known_theme(font_theme));
        record["font_size"] = font_size && is_preset(FONT_SIZE_PRESETS, *font_size)
                                  ? Json(*font_size)
                                  : Json(nullptr);
        record["icon_size"] = icon_size && is_preset(ICON_SIZE_PRESETS, *icon_size)
                                  ? Json(*icon_size)
                                  : Json(nullptr);
        record["ambient_fx"] =
            ambient_fx && is_ambient_kind(*ambient_fx) ? Json(*ambient_fx) : Json(nullptr);

        (void)update_settings([&](Json& settings) {
            // The list is rebuilt from the document being updated, not from a separate load, so
            // the edit rests on the same data it is written into.
            Json kept = without_mix(settings, name);
            kept.push_back(std::move(record));
            settings["theme_mixes"] = std::move(kept);
        });
        return true;
    } catch (const std::exception& e) {
        log_error(std::string("Could not save the theme mix: ") + e.what());
        return false;
    }
}

void delete_mix(const std::string& name) {
    try {
        (void)update_settings([&](Json& settings) {
            settings["theme_mixes"] = without_mix(settings, name);
            // The active name is cleared in the same update as the removal, so the two changes are
            // stored together.
            if (setting_text_or_none(settings, SettingKey::active_theme_mix) == name) {
                settings["active_theme_mix"] = nullptr;
            }
        });
    } catch (const std::exception& e) {
        log_error(std::string("Could not delete the theme mix: ") + e.what());
    }
}

bool set_active_mix(const std::optional<std::string>& name) {
    try {
        // Set inside the callback and read after it, because the callback's own result only tells
        // the updater whether to go on.
        bool found = false;
        (void)update_settings_if([&](Json& settings) {
            // A null name counts as found from the start: deactivating needs no matching mix.
            found = !name;
            for (const Json& mix : mixes_in(settings)) found = found || field(mix, "name") == name;
            if (!found) return false;
            settings["active_theme_mix"] = text_or_null(name);
            return true;
        });
        return found;
    } catch (const std::exception& e) {
        log_error(std::string("Could not activate the theme mix: ") + e.what());
        return false;
    }
}

Json resolve_mix_payload_in(const Json& settings, const Json& mix_in) {
    // Anything but an object is treated as an empty record, which resolves to the default theme
    // with the "normal" sizes.
    const Json mix = mix_in.is_object() ? mix_in : Json::object();
    const ThemeRecord& base =
        THEMES.at(known_theme(field(mix, "base_theme")).value_or(DEFAULT_THEME_ID));
    // The base theme decides the variant for the whole mix, accent theme included.
    const std::string variant = mix_variant(settings, base);

    Palette tokens = resolve_palette_in(settings, base.id, variant, std::nullopt);
    const std::string accent_id = known_theme(field(mix, "accent_theme")).value_or(base.id);
    if (accent_id != base.id) {
        // An accent theme without the base's variant lends from the palette it does have: a light
        // "boring" base with a "galaxy" accent gets the accents of galaxy's dark palette.
        const Palette lent = resolve_palette_in(settings, accent_id, variant, std::nullopt);
        for (const char* token : LENT_ACCENT_TOKENS) {
            auto it = lent.find(token);
            // A token the accent theme lacks or leaves empty keeps the base theme's colour.
            if (it != lent.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                tokens[token] = *it;
            }
        }
        // Must follow the copying loop, since the selection colour blends the lent accent, at 30%,
        // into the base's own panel. Copying the other theme's `sel_bg` would bring in that
        // theme's panel colour.
        if (tokens.contains("accent") && tokens.contains("panel")) {
            tokens["sel_bg"] =
                _mix(tokens["accent"].get<std::string>(), tokens["panel"].get<std::string>(), 0.3);
        }
    }

    // `contains` comes first because subscripting a const JSON object requires the key to exist.
    Json icons_in = mix.contains("button_icons") && mix["button_icons"].is_object()
                        ? mix["button_icons"]
                        : Json::object();
    Json button_icons = Json::object();
    // Walks the known buttons, not the stored pairs, so each button gets a folder and unknown keys
    // are ignored. A button set to "ruby" gets "Crystal/Ruby"; one without a choice gets the base
    // theme's folder.
    for (const char* button : ALL_BUTTON_IDS) {
        const std::optional<std::string> chosen = known_theme(field(icons_in, button));
        button_icons[button] = THEMES.at(chosen.value_or(base.id)).images_dir;
    }

    // Lends only the caption typography; the caption size comes from the mix's own preset.
    const ThemeRecord& font = THEMES.at(known_theme(field(mix, "font_theme")).value_or(base.id));
    const std::optional<std::string> ambient = field(mix, "ambient_fx");
    std::string ambient_fx = ambient && is_ambient_kind(*ambient) ? *ambient : base.ambient_fx;
    if (ambient_fx.empty()) ambient_fx = "ember";

    Json payload = Json::object();
    // A blend has no single theme id, so the mix name identifies the look instead.
    payload["theme_id"] = nullptr;
    auto name = mix.find("name");
    payload["theme_mix_name"] =
        name != mix.end() && name->is_string() ? name->get<std::string>() : std::string();
    payload["variant"] = variant;
    payload["tokens"] = std::move(tokens);
    payload["images_dir"] = base.images_dir;
    payload["ambient_fx"] = ambient_fx;
    payload["caption_font"] = Json{
        {"family",
         font.caption_font_family.empty() ? std::string("Segoe UI") : font.caption_font_family},
        {"weight", font.caption_weight.empty() ? std::string("bold") : font.caption_weight},
        {"slant", font.caption_slant.empty() ? std::string("roman") : font.caption_slant},
        {"size", preset_value(FONT_SIZE_PRESETS, field(mix, "font_size"))},
        {"uppercase", font.caption_uppercase},
        {"prefix", font.caption_prefix},
    };
    payload["icon_scale"] = preset_value(ICON_SIZE_PRESETS, field(mix, "icon_size"));
    payload["button_icons"] = std::move(button_icons);
    add_display_switches(payload, display_switches_in(settings));
    return payload;
}

Json resolve_mix_payload(const Json& mix) {
    try {
        return resolve_mix_payload_in(load_settings(), mix);
    } catch (const std::exception& e) {
        log_error(std::string("Could not resolve the theme mix: ") + e.what());
        // Uses neither the stored settings nor the given mix, so the caller still gets a complete
        // payload, that of the default theme under default settings.
        return resolve_mix_payload_in(default_settings(), Json::object());
    }
}

}  // namespace lirevo
