/*
 * Holds the built-in theme table, the colour arithmetic and the rules that pick the theme, variant
 * and accent in force. Text rows and colour tables are joined into records once, during static
 * initialisation, and the rest of the code reads that constant table. Themes come in two kinds:
 * those with fixed palettes, and one with neutral palettes onto which an accent is blended when
 * the palette is asked for. Stored settings are checked on every read and replaced by defaults
 * when they don't fit, while the setters refuse unknown themes and malformed colours before
 * writing.
 */
#include "themes/theme_registry.hpp"

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "base/settings_model.hpp"

namespace lirevo {

namespace detail {

using ColourTable = std::vector<std::pair<std::string_view, std::string_view>>;

}  // namespace detail
}  // namespace lirevo

#include "themes/theme_palettes.inc"

namespace lirevo {

namespace detail {

// The columns of the theme table that are plain text and flags.
struct ThemeRow {
    // The key for every lookup and the value stored in the settings, so renaming one makes a saved
    // choice fall back to the default theme. Each id except "boring" also needs an entry in
    // fixed_palette.
    const char* id;
    const char* name;
    const char* collection;  // nullptr: stand-alone
    // Goes unchanged into the payload. Themes of a collection sit one level down, as in
    // "Universe/Galaxy"; stand-alone ones have a single folder name.
    const char* images_dir;
    // A mix that names no valid effect of its own inherits this from its base theme.
    const char* ambient_fx;
    const char* description;
    const char* caption_font_family;
    const char* caption_weight;
    const char* caption_slant;
    bool caption_uppercase;
};

// clang-format off
const ThemeRow THEME_ROWS[] = {
    {"pirate", "Pirate", nullptr, "Pirate", "ember",
     "Dark wood, parchment & gold. The original Lirevo look.",
     "Georgia", "bold", "roman", true},
    {"boring", "Boring", nullptr, "Boring", "none",
     "Clean, modern, minimal \u2014 pick any accent color and swap the icons for your own anytime.",
     "Segoe UI", "bold", "roman", false},
    {"galaxy", "Galaxy", "universe", "Universe/Galaxy", "stars",
     "Deep-space navy with neon cyan & magenta. Futuristic and focused.",
     "Bahnschrift", "bold", "roman", true},
    {"forest", "Forest", "universe", "Universe/Forest", "fireflies",
     "Moss green & warm wood brown. Calm, organic, grounded.",
     "Segoe Print", "bold", "roman", false},
    {"neon", "Neon", "universe", "Universe/Neon", "scanline",
     "Black CRT screen, phosphor green. Retro hacker energy.",
     "Lucida Console", "normal", "roman", true},
    {"solar", "Solar", "universe", "Universe/Solar", "ember",
     "Warm tropical sunset \u2014 fiery orange & gold over a dusky sky.",
     "Segoe UI", "bold", "italic", true},
    {"earth", "Earth", "elements", "Elements/Earth", "fireflies",
     "Jade and ancient stone. Grounded, moss-covered, built to last.",
     "Rockwell", "bold", "roman", true},
    {"water", "Water", "elements", "Elements/Water", "bubbles",
     "Deep teal and sea glass. Calm on the surface, glowing underneath.",
     "Corbel", "bold", "italic", false},
    {"fire", "Fire", "elements", "Elements/Fire", "ember",
     "Molten lava and ember glow. Intense, blazing, alive.",
     "Agency FB", "bold", "roman", true},
    {"air", "Air", "elements", "Elements/Air", "clouds",
     "Sky-blue and cloud-white. Light, breezy, soaring above it all.",
     "Century Gothic", "bold", "roman", false},
    {"ruby", "Ruby", "crystal", "Crystal/Ruby", "ember",
     "Deep crimson and polished ruby, rimmed in silver. Bold, rich, and dramatic.",
     "Palatino Linotype", "bold", "roman", true},
    {"sapphire", "Sapphire", "crystal", "Crystal/Sapphire", "stars",
     "Midnight blue and polished sapphire, cool starlight sparkle. Elegant and serene.",
     "Candara", "bold", "italic", false},
    {"amethyst", "Amethyst", "crystal", "Crystal/Amethyst", "shimmer",
     "Violet crystal facets in a silver setting. Mysterious, regal, and calm.",
     "Constantia", "bold", "italic", false},
    {"diamond", "Diamond", "crystal", "Crystal/Diamond", "scanline",
     "Clear ice-blue crystal, cut and polished to a brilliant shine. Crisp and radiant.",
     "Franklin Gothic Medium", "bold", "roman", true},
    {"emerald", "Emerald", "crystal", "Crystal/Emerald", "fireflies",
     "Deep emerald green facets in a silver setting. Lush, precise, and cool.",
     "Garamond", "bold", "roman", false},
    {"gold", "Gold", "crystal", "Crystal/Gold", "comet",
     "Warm amber crystal set in polished gold. Opulent and glowing.",
     "Georgia", "bold", "italic", true},
    {"blood_ritual", "Blood Ritual", "arcana", "Arcana/Blood Ritual", "smoke",
     "Crimson sigils burning in candlelit black. Dark, intense, and forbidden.",
     "Bookman Old Style", "bold", "roman", true},
    {"moon_oracle", "Moon Oracle", "arcana", "Arcana/Moon Oracle", "clouds",
     "Silver moonlight over midnight blue. Serene, prophetic, and quiet.",
     "Book Antiqua", "bold", "italic", false},
    {"star_seer", "Star Seer", "arcana", "Arcana/Star Seer", "stars",
     "Astrologer's gold on a deep indigo starfield. Precise, celestial, and wise.",
     "Perpetua", "bold", "roman", true},
    {"sun_priestess", "Sun Priestess", "arcana", "Arcana/Sun Priestess", "ember",
     "Radiant amber and sunfire gold. Warm, regal, and commanding.",
     "Georgia", "bold", "roman", true},
    {"verdant_witch", "Verdant Witch", "arcana", "Arcana/Verdant Witch", "fireflies",
     "Forest green and old gold, hand-drawn and organic. Earthy and enchanted.",
     "Monotype Corsiva", "bold", "roman", false},
    {"void_tarot", "Void Tarot", "arcana", "Arcana/Void Tarot", "comet",
     "Violet nebulae in a starless void. Dramatic, arcane, and strange.",
     "Bodoni MT", "bold", "italic", true},
    {"abyssal_shadow", "Abyssal Shadow", "abyssal_realms", "Abyssal Realms/Abyssal Shadow", "plankton",
     "Black ocean depths and dull gold, lit by faint cyan bioluminescence. Silent and immense.",
     "Constantia", "bold", "roman", false},
    {"coral_sanctuary", "Coral Sanctuary", "abyssal_realms", "Abyssal Realms/Coral Sanctuary", "bubbles",
     "Sun-warmed coral reef in burnt orange and gold. Vivid, living, alive.",
     "Rockwell", "bold", "roman", true},
    {"deepsea_mystic", "Deepsea Mystic", "abyssal_realms", "Abyssal Realms/Deepsea Mystic", "smoke",
     "A starfield glimpsed through black water - indigo, gold, and quiet wonder.",
     "Perpetua", "bold", "roman", false},
    {"pearl_kingdom", "Pearl Kingdom", "abyssal_realms", "Abyssal Realms/Pearl Kingdom", "stars",
     "Iridescent mauve and pearl, trimmed in gold. Soft, regal, undersea.",
     "Book Antiqua", "bold", "roman", false},
    {"sirens_embrace", "Sirens Embrace", "abyssal_realms", "Abyssal Realms/Sirens Embrace", "shimmer",
     "Turquoise water and gold filigree - alluring, a little dangerous.",
     "Monotype Corsiva", "bold", "italic", false},
    {"tidal_currents", "Tidal Currents", "abyssal_realms", "Abyssal Realms/Tidal Currents", "clouds",
     "Sea-green ruins and drifting gold light. Ancient and calm.",
     "Garamond", "bold", "roman", false},
    {"champagne_marquee", "Champagne Marquee", "art_deco_royale", "Art Deco Royale/Champagne Marquee", "shimmer",
     "Warm champagne and burnished gold. Opening night, best seats in the house.",
     "Bodoni MT", "bold", "roman", false},
    {"emerald_velvet", "Emerald Velvet", "art_deco_royale", "Art Deco Royale/Emerald Velvet", "fireflies",
     "Deep emerald velvet and gold leaf. Old money, low lighting.",
     "Palatino Linotype", "bold", "roman", false},
    {"noir_ballroom", "Noir Ballroom", "art_deco_royale", "Art Deco Royale/Noir Ballroom", "smoke",
     "Black and gold, sharp geometric lines. A ballroom after everyone's gone home.",
     "Franklin Gothic Medium", "bold", "roman", true},
    {"onyx_private_club", "Onyx Private Club", "art_deco_royale", "Art Deco Royale/Onxy Private Club", "comet",
     "Black lacquer and warm brass. Members only, no exceptions.",
     "Century Gothic", "bold", "roman", true},
    {"ruby_lounge", "Ruby Lounge", "art_deco_royale", "Art Deco Royale/Ruby Lounge", "ember",
     "Burgundy leather and polished gold. Late-night jazz, low and smooth.",
     "Bookman Old Style", "bold", "roman", false},
    {"sapphire_jazz", "Sapphire Jazz", "art_deco_royale", "Art Deco Royale/Sapphire Jazz", "stars",
     "Midnight-blue silk and gold brass. Cool, confident, unhurried.",
     "Candara", "bold", "roman", false},
};
// clang-format on

inline constexpr const char* BORING_ACCENT_PRESETS[] = {
    "#5AA9E6", "#E6685A", "#4CAF7D", "#A369E6", "#E6B33D", "#E667A0", "#3DC6C6",
};

// Copies the string views into a JSON object that owns its text. If a table lists a token twice,
// the later colour wins.
Palette palette_of(const ColourTable& table) {
    Palette palette = Palette::object();
    for (const auto& [token, colour] : table) palette[std::string(token)] = std::string(colour);
    return palette;
}

// The fixed dark palette of every theme but Boring, by id.
const ColourTable* fixed_palette(std::string_view id) {
    // Built on the first call and kept for the life of the program. A new theme needs both a row
    // in THEME_ROWS and an entry here, under the same id.
    static const std::vector<std::pair<std::string_view, const ColourTable*>> palettes = {
        {"pirate", &PALETTE_PIRATE_DARK},
        {"galaxy", &PALETTE_GALAXY_DARK},
        {"forest", &PALETTE_FOREST_DARK},
        {"neon", &PALETTE_NEON_DARK},
        {"solar", &PALETTE_SOLAR_DARK},
        {"earth", &PALETTE_EARTH_DARK},
        {"water", &PALETTE_WATER_DARK},
        {"fire", &PALETTE_FIRE_DARK},
        {"air", &PALETTE_AIR_DARK},
        {"ruby", &PALETTE_RUBY_DARK},
        {"sapphire", &PALETTE_SAPPHIRE_DARK},
        {"amethyst", &PALETTE_AMETHYST_DARK},
        {"diamond", &PALETTE_DIAMOND_DARK},
        {"emerald", &PALETTE_EMERALD_DARK},
        {"gold", &PALETTE_GOLD_DARK},
        {"blood_ritual", &PALETTE_BLOOD_RITUAL_DARK},
        {"moon_oracle", &PALETTE_MOON_ORACLE_DARK},
        {"star_seer", &PALETTE_STAR_SEER_DARK},
        {"sun_priestess", &PALETTE_SUN_PRIESTESS_DARK},
        {"verdant_witch", &PALETTE_VERDANT_WITCH_DARK},
        {"void_tarot", &PALETTE_VOID_TAROT_DARK},
        {"abyssal_shadow", &PALETTE_ABYSSAL_SHADOW_DARK},
        {"coral_sanctuary", &PALETTE_CORAL_SANCTUARY_DARK},
        {"deepsea_mystic", &PALETTE_DEEPSEA_MYSTIC_DARK},
        {"pearl_kingdom", &PALETTE_PEARL_KINGDOM_DARK},
        {"sirens_embrace", &PALETTE_SIRENS_EMBRACE_DARK},
        {"tidal_currents", &PALETTE_TIDAL_CURRENTS_DARK},
        {"champagne_marquee", &PALETTE_CHAMPAGNE_MARQUEE_DARK},
        {"emerald_velvet", &PALETTE_EMERALD_VELVET_DARK},
        {"noir_ballroom", &PALETTE_NOIR_BALLROOM_DARK},
        {"onyx_private_club", &PALETTE_ONYX_PRIVATE_CLUB_DARK},
        {"ruby_lounge", &PALETTE_RUBY_LOUNGE_DARK},
        {"sapphire_jazz", &PALETTE_SAPPHIRE_JAZZ_DARK},
    };
    for (const auto& [theme, table] : palettes) {
        if (theme == id) return table;
    }
    // Null makes build_theme_records throw, so a forgotten entry shows up at start and not when
    // the theme is picked.
    return nullptr;
}

// Joins each text row with its colours; the records keep the order of THEME_ROWS.
std::vector<ThemeRecord> build_theme_records() {
    std::vector<ThemeRecord> records;
    for (const ThemeRow& row : THEME_ROWS) {
        ThemeRecord record;
        record.id = row.id;
        record.name = row.name;
        record.description = row.description;
        record.images_dir = row.images_dir;
        // Guarded because making a string from a null pointer is undefined; a stand-alone theme
        // leaves the field at its initial value.
        if (row.collection) record.collection = row.collection;
        record.ambient_fx = row.ambient_fx;
        record.caption_font_family = row.caption_font_family;
        record.caption_weight = row.caption_weight;
        record.caption_slant = row.caption_slant;
        // The same for each theme, so the fallback of 12 in theme_payload_in does not apply to
        // these records.
        record.caption_size = 10;
        record.caption_uppercase = row.caption_uppercase;
        record.caption_prefix = "";
        // The one theme with a pickable accent. It fills `neutrals` and leaves `palettes` empty,
        // and `customizable_accent` tells the lookups which of the two to read, so flag and table
        // must be set together.
        if (record.id == "boring") {
            record.supports_light_dark = true;
            record.customizable_accent = true;
            record.neutrals = {{"dark", palette_of(NEUTRALS_BORING_DARK)},
                               {"light", palette_of(NEUTRALS_BORING_LIGHT)}};
            // Used per variant when the settings hold no usable accent.
            record.default_accent = {{"dark", "#5AA9E6"}, {"light", "#2E7BC4"}};
            record.accent_presets.assign(std::begin(BORING_ACCENT_PRESETS),
                                         std::end(BORING_ACCENT_PRESETS));
            record.icon_recolor = IconRecolor{"#25292F", "#EBEEF2"};
        } else {
            const ColourTable* table = fixed_palette(record.id);
            // Thrown while THEMES is being initialised, where nothing can catch it, so the program
            // terminates at start.
            if (table == nullptr) throw std::logic_error("no palette for theme " + record.id);
            // A fixed theme has only a dark variant; asking for "light" ends up here too.
            record.palettes = {{"dark", palette_of(*table)}};
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace detail

// ---- the table ----

std::vector<std::string> ThemeRecord::variants() const {
    // Names come in table order, which matters to set_active_theme: it takes the first one when
    // the default variant is missing.
    std::vector<std::string> names;
    // Both arms are members of the same type, so the loop refers to the chosen table without
    // copying its palettes.
    for (const auto& [variant, palette] : customizable_accent ? neutrals : palettes) {
        names.push_back(variant);
    }
    return names;
}

// For "pirate" only "dark" is true; for "boring" both "dark" and "light" are.
bool ThemeRecord::has_variant(std::string_view variant) const {
    for (const auto& [name, palette] : customizable_accent ? neutrals : palettes) {
        if (name == variant) return true;
    }
    return false;
}

ThemeTable::ThemeTable(std::vector<ThemeRecord> records) : records_(std::move(records)) {}

// Exact, case-sensitive search. The pointer leads into the table's own vector, so it stays valid
// as long as the table lives and is not changed.
const ThemeRecord* ThemeTable::find(std::string_view id) const {
    for (const ThemeRecord& record : records_) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

// An unknown id silently gives the default theme; callers that must tell the difference use
// `contains` or `find` first.
const ThemeRecord& ThemeTable::at(std::string_view id) const {
    if (const ThemeRecord* record = find(id)) return *record;
    // Dereferenced without a test, so the default theme's id must keep its row in THEME_ROWS.
    return *find(DEFAULT_THEME_ID);
}

// Initialised at program start, after the colour tables included above. Static initialisers in
// other source files must not use it, because the order between files is not fixed.
const ThemeTable THEMES(detail::build_theme_records());

// ---- colour arithmetic ----

namespace {

// Gives 0 to 15 in either letter case, such as 14 for 'E', and -1 for any other character, which
// callers must test before doing arithmetic.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Changes only the letters a to f, which is enough for a checked colour: "#5aa9e6" becomes
// "#5AA9E6".
std::string upper_colour(std::string colour) {
    for (char& c : colour) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return colour;
}

}  // namespace

// The strict test for accents: one '#' and exactly six digits. It is narrower than _hex_to_rgb,
// which also takes a colour without '#' or with extra characters at the end.
bool is_hex_colour(std::string_view colour) {
    if (colour.size() != 7 || colour[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i) {
        if (hex_digit(colour[i]) < 0) return false;
    }
    return true;
}

// Strips any number of leading '#' and reads the first six digits; whatever follows them is
// ignored. "#5AA9E6" gives 90, 169, 230.
std::optional<std::array<int, 3>> _hex_to_rgb(std::string_view colour) {
    while (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
    // Short forms such as "#FFF" are not expanded; they count as unreadable.
    if (colour.size() < 6) return std::nullopt;
    std::array<int, 3> rgb{};
    for (size_t i = 0; i < 3; ++i) {
        const int high = hex_digit(colour[2 * i]);
        const int low = hex_digit(colour[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit weighs sixteen: A9 is 10 * 16 + 9 = 169.
        rgb[i] = high * 16 + low;
    }
    return rgb;
}

// Rounds and clamps each channel to 0..255 and writes two upper-case digits for it, so any input
// gives a well-formed colour.
std::string _rgb_to_hex(double r, double g, double b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "#";
    for (double channel : {r, g, b}) {
        // nearbyint rounds exact halves to the even neighbour in the default rounding mode.
        double rounded = std::nearbyint(channel);
        // Written as a negated comparison because every comparison with NaN is false; `rounded <
        // 0` would let NaN reach the integer cast, which is undefined.
        if (!(rounded >= 0)) rounded = 0;  // NaN too
        if (rounded > 255) rounded = 255;
        const int value = static_cast<int>(rounded);
        // Within 0..255 both indexes stay in 0..15: 181 gives 11 and 5, hence "B5".
        out += digits[value / 16];
        out += digits[value % 16];
    }
    return out;
}

// Weighted average per channel: `weight_of_a` of the first colour, the rest of the second.
// "#5AA9E6" at 0.3 over black gives 27, 50.7 and 69, rounded to "#1B3345".
std::string _mix(std::string_view a, std::string_view b, double weight_of_a) {
    // An unreadable colour counts as black here, so a bad token darkens the blend instead of
    // failing.
    const auto ca = _hex_to_rgb(a).value_or(std::array<int, 3>{0, 0, 0});
    const auto cb = _hex_to_rgb(b).value_or(std::array<int, 3>{0, 0, 0});
    double out[3];
    for (int i = 0; i < 3; ++i) out[i] = ca[i] * weight_of_a + cb[i] * (1 - weight_of_a);
    return _rgb_to_hex(out[0], out[1], out[2]);
}

// Blends towards white: 0 keeps the colour, 1 gives white. Black lightened by 0.4 is 102 per
// channel, "#666666".
std::string _lighten(std::string_view colour, double amount) {
    return _mix("#FFFFFF", colour, amount);
}

// Blends towards black. "#5AA9E6" darkened by 0.08 keeps 92% of each channel and gives "#539BD4".
std::string _darken(std::string_view colour, double amount) {
    return _mix("#000000", colour, amount);
}

std::string _contrast_text(std::string_view colour) {
    const auto c = _hex_to_rgb(colour).value_or(std::array<int, 3>{0, 0, 0});
    // Perceived brightness from 0 to 1, with green weighing most and blue least.
    const double luma = (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255.0;
    // Dark text goes on bright colours, white on the rest. "#E6B33D" scores about 0.71 and gets
    // dark text; "#5AA9E6" scores about 0.597, just under the limit, and gets white.
    return luma > 0.6 ? "#101418" : "#FFFFFF";
}

// Adds the accent tokens to a copy of the neutrals, replacing those already there. Apart from
// `sel_bg`, they are the same tokens that LENT_ACCENT_TOKENS lets a mix borrow, so a new one here
// belongs in that list too.
Palette _build_accent_palette(const Palette& neutrals, const std::string& accent,
                              const std::string& variant) {
    // Any variant other than "light" is treated as dark.
    const bool dark = variant != "light";
    Palette palette = neutrals;
    // Read from the neutrals for the selection blend below; without a panel colour the accent is
    // blended over black.
    const std::string panel = neutrals.value("panel", std::string("#000000"));
    palette["accent"] = accent;
    palette["accent_hover"] = _lighten(accent, 0.14);
    palette["accent_text"] = _contrast_text(accent);
    palette["slider_progress"] = accent;
    palette["slider_handle"] = _lighten(accent, 0.26);
    palette["slider_handle_hover"] = _lighten(accent, 0.40);
    // Moves away from the background in either case: lighter on a dark variant, darker on a light
    // one.
    palette["status_searching"] = dark ? _lighten(accent, 0.16) : _darken(accent, 0.08);
    // The same 30% share that resolve_mix_payload_in uses, so selections look alike in plain
    // themes and mixes. Change both together.
    palette["sel_bg"] = _mix(accent, panel, 0.30);
    return palette;
}

// ---- active theme, variant and accent ----

namespace {

// Returns a pointer into the given table, valid only as long as that table; null when the variant
// is missing.
const Palette* variant_palette(const std::vector<std::pair<std::string, Palette>>& table,
                               std::string_view variant) {
    for (const auto& [name, palette] : table) {
        if (name == variant) return &palette;
    }
    return nullptr;
}

// A usable accent: well formed, in upper case; anything else is treated as none.
std::optional<std::string> usable_accent(const std::optional<std::string>& accent) {
    // The strict test comes first, so a stored colour without '#' or in short form is ignored and
    // the caller's next choice applies.
    if (!accent || !is_hex_colour(*accent)) return std::nullopt;
    return upper_colour(*accent);
}

}  // namespace

// A stored id the table doesn't hold, for instance one edited by hand, reads as the default theme.
// The stored value itself is not corrected.
std::string active_theme_id_in(const Json& settings) {
    const std::string stored = setting_text(settings, SettingKey::theme);
    if (THEMES.contains(stored)) return stored;
    return DEFAULT_THEME_ID;
}

std::string active_variant_in(const Json& settings) {
    const ThemeRecord& theme = THEMES.at(active_theme_id_in(settings));
    const std::string stored = setting_text(settings, SettingKey::theme_variant);
    // The variant is stored separately from the theme, so it can name one that the active theme
    // lacks; "light" with "forest" falls back to the default.
    if (theme.has_variant(stored)) return stored;
    return DEFAULT_VARIANT;
}

// A usable stored accent wins over the theme's default for the stored variant, and that over the
// default of the default variant. Themes with fixed palettes have no accent and give nullopt.
std::optional<std::string> active_accent_in(const Json& settings,
                                            const std::optional<std::string>& theme_id) {
    const std::string id =
        theme_id && THEMES.contains(*theme_id) ? *theme_id : active_theme_id_in(settings);
    const ThemeRecord& theme = THEMES.at(id);
    if (!theme.customizable_accent) return std::nullopt;
    const std::string variant = setting_text(settings, SettingKey::theme_variant);
    // Points at a colour inside the theme table, which outlives this call.
    const std::string* fallback = nullptr;
    for (const auto& [name, colour] : theme.default_accent) {
        if (name == variant) fallback = &colour;
    }
    // Reached when the stored variant has no default accent of its own.
    if (fallback == nullptr) {
        for (const auto& [name, colour] : theme.default_accent) {
            if (name == DEFAULT_VARIANT) fallback = &colour;
        }
    }
    if (auto stored = usable_accent(setting_text_or_none(settings, SettingKey::theme_accent))) {
        return stored;
    }
    if (fallback) return *fallback;
    return std::nullopt;
}

// Finds the palette in steps that each have a fallback: an unknown or missing theme id means the
// active theme, an unknown variant the default one, and an unusable accent the one in force. It
// does not report which of them was replaced.
Palette resolve_palette_in(const Json& settings, const std::optional<std::string>& theme_id,
                           const std::optional<std::string>& variant,
                           const std::optional<std::string>& accent) {
    const std::string id =
        theme_id && THEMES.contains(*theme_id) ? *theme_id : active_theme_id_in(settings);
    const ThemeRecord& theme = THEMES.at(id);
    // No variant asked: the stored one, so that the neutrals and the default accent of a
    // pickable-accent theme come from the same variant.
    const std::optional<std::string> asked =
        variant ? *variant : setting_text(settings, SettingKey::theme_variant);
    if (theme.customizable_accent) {
        // Settled before the palette is built, since _build_accent_palette also needs the name to
        // choose between lightening and darkening.
        const std::string chosen =
            asked && variant_palette(theme.neutrals, *asked) ? *asked : DEFAULT_VARIANT;
        const Palette* neutrals = variant_palette(theme.neutrals, chosen);
        // Covers a theme whose neutrals lack even the default variant; it needs at least one
        // entry.
        if (neutrals == nullptr) neutrals = &theme.neutrals.front().second;
        // An accent passed in takes precedence, which lets a colour be shown without being stored.
        std::optional<std::string> in_force = usable_accent(accent);
        if (!in_force) in_force = active_accent_in(settings, id);
        // The fixed colour is a last resort for a theme that defines no default accent at all.
        return _build_accent_palette(*neutrals, in_force.value_or("#5AA9E6"), chosen);
    }
    // Fixed palettes are returned as they are; an accent passed in has no effect on them.
    const std::string chosen =
        asked && variant_palette(theme.palettes, *asked) ? *asked : DEFAULT_VARIANT;
    if (const Palette* palette = variant_palette(theme.palettes, chosen)) return *palette;
    // Needs at least one palette in the record, which build_theme_records provides for each theme
    // without a pickable accent.
    return theme.palettes.front().second;
}

Palette resolve_palette(const std::optional<std::string>& theme_id,
                        const std::optional<std::string>& variant,
                        const std::optional<std::string>& accent) {
    return resolve_palette_in(load_settings(), theme_id, variant, accent);
}

std::string get_active_theme_id() { return active_theme_id_in(load_settings()); }

std::string get_active_variant() { return active_variant_in(load_settings()); }

std::optional<std::string> get_active_accent(const std::optional<std::string>& theme_id) {
    return active_accent_in(load_settings(), theme_id);
}

// Stores a theme together with a variant it really has. An unknown theme is ignored without a
// message, and a failed write is logged, not thrown.
void set_active_theme(const std::string& theme_id, const std::optional<std::string>& variant) {
    try {
        const ThemeRecord* theme = THEMES.find(theme_id);
        if (theme == nullptr) return;
        std::string chosen;
        // A variant the theme lacks counts as not given: "light" for "neon" stores the default
        // variant.
        if (variant && theme->has_variant(*variant)) {
            chosen = *variant;
        } else if (theme->has_variant(DEFAULT_VARIANT)) {
            chosen = DEFAULT_VARIANT;
        } else {
            chosen = theme->variants().front();
        }
        (void)update_settings([&](Json& settings) {
            // Both keys change in one update, so a theme is not saved alongside the previous
            // theme's variant.
            settings["theme"] = theme_id;
            settings["theme_variant"] = chosen;
        });
    } catch (const std::exception& e) {
        log_error(std::string("Could not store the theme: ") + e.what());
    }
}

// The id only decides whether an accent is allowed; the colour goes into one setting that does not
// name the theme. It is stored in the letter case given, and usable_accent turns it to upper case
// when read.
void set_theme_accent(const std::string& theme_id, const std::string& colour) {
    try {
        const ThemeRecord* theme = THEMES.find(theme_id);
        if (theme == nullptr || !theme->customizable_accent) return;
        // A malformed colour leaves the earlier accent in place.
        if (!is_hex_colour(colour)) return;
        (void)update_settings([&](Json& settings) { settings["theme_accent"] = colour; });
    } catch (const std::exception& e) {
        log_error(std::string("Could not store the accent: ") + e.what());
    }
}

}  // namespace lirevo
