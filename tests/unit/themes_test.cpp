// The theme registry, mixes and the theme payload, against a settings file of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "test_support.hpp"
#include "themes/theme_catalog.hpp"
#include "themes/theme_mixes.hpp"
#include "themes/theme_payload.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {
namespace {

// Tests how stored settings become the look that windows receive: the fixed theme table, the
// colour arithmetic, the active theme with its variant and accent, mixes of several themes, and
// the finished payload. Each test starts with an empty settings folder of its own. It writes raw
// settings with store or goes through the setters, then reads back with stored or resolves a
// palette or payload. The raw route brings in values that the setters would refuse, so the checks
// made on reading are tested apart from those made on saving.
class ThemesTest : public ::testing::Test {
  protected:
    void SetUp() override { configure_persistence(dir.path(), nullptr, {}); }
    // Replaces the settings file by a document of these members.
    void store(const std::string& members_json) {
        testing::write_file(dir.path() / SETTINGS_FILE, members_json);
    }
    // Each call loads the settings again, so an assertion sees what a setter left behind and not a
    // copy kept by the test.
    Json stored() { return load_settings(); }

    testing::TempDir dir;
};

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    // The keys come out in the object's own order, so comparing this list checks the order as well
    // as the names.
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// ---- the table ----

TEST_F(ThemesTest, TableHoldsTheThirtyFourThemesWithCompletePalettesAndCollections) {
    // This has to stop the test on failure, because the next lines reach for the second and the
    // last entry.
    ASSERT_EQ(THEMES.size(), 34u);
    EXPECT_EQ(THEMES.begin()->id, "pirate");
    EXPECT_EQ((THEMES.begin() + 1)->id, "boring");
    EXPECT_EQ((THEMES.end() - 1)->id, "sapphire_jazz");
    const std::vector<std::string> tokens(PALETTE_TOKENS.begin(), PALETTE_TOKENS.end());
    std::set<std::string> ids;
    for (const ThemeRecord& theme : THEMES) {
        SCOPED_TRACE(theme.id);
        EXPECT_TRUE(ids.insert(theme.id).second) << "ids are unique";
        EXPECT_EQ(theme.caption_size, 10);
        EXPECT_EQ(theme.caption_prefix, "");
        EXPECT_NE(std::find(AMBIENT_FX_KINDS.begin(), AMBIENT_FX_KINDS.end(), theme.ambient_fx),
                  AMBIENT_FX_KINDS.end());
        // A theme with a pickable accent has part of its palette worked out from that accent, so
        // only the fixed palettes can be checked for completeness here.
        if (theme.customizable_accent) continue;
        EXPECT_EQ(theme.variants(), std::vector<std::string>{"dark"});
        // Taking the first palette is enough, since the line above has shown that dark is the only
        // variant.
        const Palette& palette = theme.palettes.front().second;
        EXPECT_EQ(keys_of(palette), tokens) << "44 tokens in order";
        for (const auto& [token, colour] : palette.items()) {
            const std::string value = colour.get<std::string>();
            EXPECT_TRUE(is_hex_colour(value)) << token;
            EXPECT_EQ(value.find_first_of("abcdef"), std::string::npos) << token << " upper case";
        }
    }
    // Every collection lists its themes in table order; stand-alone themes have none.
    size_t members = 0;
    for (const auto& [key, name] : COLLECTION_NAMES) members += collection_theme_ids(key).size();
    // Two of the 34 themes stand alone, and a theme names at most one collection, so the lists
    // must add up to 32. A theme with a misspelt collection key would be missing from the sum.
    EXPECT_EQ(members, 32u);
    EXPECT_EQ(collection_theme_ids("universe"),
              (std::vector<std::string>{"galaxy", "forest", "neon", "solar"}));
    EXPECT_FALSE(THEMES.at("pirate").collection.has_value());
    // The value is a path below the images folder, with the collection's folder in front, and must
    // match the name on disk letter for letter.
    EXPECT_EQ(THEMES.at("onyx_private_club").images_dir, "Art Deco Royale/Onxy Private Club");
}

TEST_F(ThemesTest, SignatureColoursAreKeptAsGiven) {
    struct Case {
        const char* theme;
        std::vector<const char*>
            seven;  // bg, panel, panel_border, accent, accent_text, text, text_heading
    };
    const Case cases[] = {
        {"galaxy", {"#0B0E17", "#131826", "#4DE0FF", "#4DE0FF", "#071019", "#D8E6F2", "#F0F8FF"}},
        {"ruby", {"#0B0305", "#1E0810", "#D6284A", "#D6284A", "#FBE7EA", "#D2A0AA", "#F5D2DA"}},
        {"sapphire_jazz",
         {"#050912", "#0B162D", "#2E5FC7", "#2E5FC7", "#F5EEDD", "#7797DB", "#B0C2EA"}},
    };
    // The names stand in the same order as the seven colours of each row and are paired with them
    // by index, so neither list can be reordered alone.
    const char* names[] = {"bg",          "panel", "panel_border", "accent",
                           "accent_text", "text",  "text_heading"};
    for (const Case& c : cases) {
        const Palette palette = resolve_palette(std::string(c.theme));
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(palette[names[i]], c.seven[i]) << c.theme << " " << names[i];
    }
    // Pirate is the palette as written, not one derived from its seven colours.
    const Palette pirate = resolve_palette(std::string("pirate"));
    // These two tokens lie outside the seven signature colours, so a palette generated from those
    // would give them away.
    EXPECT_EQ(pirate["accent_hover"], "#D9AE6E");
    EXPECT_EQ(pirate["slider_disabled_progress"], "#4A3218");
}

TEST_F(ThemesTest, EveryThemeFolderHoldsItsElevenIcons) {
    // The icons are looked up in the source tree, so the test needs that folder at run time and
    // not just the built program.
    const std::filesystem::path images =
        std::filesystem::path(LIREVO_SOURCE_DIR) / "webui" / "Images";
    for (const ThemeRecord& theme : THEMES) {
        // A new theme or a new button makes this check ask for more files: 34 themes with 11 icons
        // each are 374.
        for (const auto& [button, file] : ICON_FILES) {
            EXPECT_TRUE(std::filesystem::is_regular_file(images / theme.images_dir / file))
                << theme.images_dir << "/" << file;
        }
    }
}

// ---- colour arithmetic ----

TEST_F(ThemesTest, BlendsRoundHalvesToTheEvenNeighbour) {
    // Half of 1 is 0.5 and goes to 0, while half of 3 is 1.5 and goes to 2. Rounding halves
    // upwards would turn the first into 1 and shift derived colours by one step.
    EXPECT_EQ(_mix("#010101", "#000000", 0.5), "#000000");
    EXPECT_EQ(_mix("#030303", "#000000", 0.5), "#020202");
    EXPECT_EQ(_rgb_to_hex(0.5, 1.5, 2.5), "#000202");
    // The channels are limited to 0 to 255, so -3 becomes 00 and 300 becomes FF instead of
    // spilling into a neighbouring channel.
    EXPECT_EQ(_rgb_to_hex(-3, 255.4, 300), "#00FFFF") << "clamped";
    // Leading signs are dropped however many there are, and either case is read. After that
    // exactly six digits must remain, or there is no colour.
    EXPECT_EQ(_hex_to_rgb("##0a0B0c"), (std::array<int, 3>{10, 11, 12}));
    EXPECT_EQ(_hex_to_rgb("#12345"), std::nullopt);
    // A quarter of the way from 0 to 255 is 63.75, rounded to 64 or 0x40. Darkening white by a
    // quarter leaves 191.25, which is 0xBF.
    EXPECT_EQ(_lighten("#000000", 0.25), "#404040");
    EXPECT_EQ(_darken("#FFFFFF", 0.25), "#BFBFBF");
}

TEST_F(ThemesTest, ContrastTextFollowsTheAccentsLuma) {
    EXPECT_EQ(_contrast_text("#E6B33D"), "#101418");  // luma about 0.709
    EXPECT_EQ(_contrast_text("#5AA9E6"), "#FFFFFF");  // about 0.597
    // 0x99 is 153, and 153 / 255 is 0.6. Dark text needs a luma above the limit, so this grey
    // still gets white.
    EXPECT_EQ(_contrast_text("#999999"), "#FFFFFF");  // exactly 0.6 is not above it
}

// Boring with its default accents: the derived tokens of the worked example.
TEST_F(ThemesTest, BoringDerivesItsAccentFamilyFromTheDefaultAccent) {
    struct Case {
        const char* variant;
        const char* accent;
        std::vector<std::pair<const char*, const char*>> tokens;
    };
    // The hover colour fits the accent lightened by 0.14: the red channel 0x5A is 90, and 90 +
    // 0.14 * 165 = 113.1, or 0x71. The handle uses 0.26 and its hover 0.4 in the same way. The
    // searching colour changes direction with the variant: lighter than the accent in dark, darker
    // in light.
    const Case cases[] = {
        {"dark",
         "#5AA9E6",
         {{"accent_hover", "#71B5EA"},
          {"accent_text", "#FFFFFF"},
          {"slider_handle", "#85BFEC"},
          {"slider_handle_hover", "#9CCBF0"},
          {"status_searching", "#74B7EA"},
          {"sel_bg", "#304A61"},
          {"slider_progress", "#5AA9E6"},
          {"bg", "#16181D"},
          {"icon_badge", "#25292F"}}},
        {"light",
         "#2E7BC4",
         {{"accent_hover", "#4B8DCC"},
          {"accent_text", "#FFFFFF"},
          {"slider_handle", "#649DD3"},
          {"slider_handle_hover", "#82B0DC"},
          {"status_searching", "#2A71B4"},
          {"sel_bg", "#C0D7ED"},
          {"bg", "#F5F6F8"},
          {"icon_badge", "#E7E9ED"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        store(R"({"theme": "boring", "theme_variant": ")" + std::string(c.variant) + R"("})");
        EXPECT_EQ(get_active_accent(), c.accent);
        const Palette palette = resolve_palette();
        // A resolved pickable-accent palette has one token more than the 44 of a fixed one.
        EXPECT_EQ(palette.size(), 45u);
        EXPECT_EQ(palette["accent"], c.accent);
        for (const auto& [token, colour] : c.tokens) EXPECT_EQ(palette[token], colour) << token;
    }
}

// ---- active theme, variant and accent ----

TEST_F(ThemesTest, ActiveThemeAndVariantFallBack) {
    struct Case {
        const char* settings;
        const char* theme;
        const char* variant;
    };
    // A value of the wrong type, an unknown name and an unreadable file are all treated like a
    // missing setting. The variant is checked against the active theme, so "light" is dropped for
    // Pirate and kept for Boring.
    const Case cases[] = {
        {"{}", "pirate", "dark"},
        {R"({"theme": "no_such_theme"})", "pirate", "dark"},
        {R"({"theme": 7, "theme_variant": ["light"]})", "pirate", "dark"},
        {R"({"theme": "pirate", "theme_variant": "light"})", "pirate", "dark"},
        {R"({"theme": "boring", "theme_variant": "light"})", "boring", "light"},
        {R"({"theme": "boring", "theme_variant": "sepia"})", "boring", "dark"},
        {"not json at all", "pirate", "dark"},
    };
    for (const Case& c : cases) {
        store(c.settings);
        EXPECT_EQ(get_active_theme_id(), c.theme) << c.settings;
        EXPECT_EQ(get_active_variant(), c.variant) << c.settings;
    }
    store(R"({"theme": "pirate", "theme_variant": "light"})");
    // Pirate has no light palette, so the stored "light" must lead to the same colours as asking
    // for dark.
    EXPECT_EQ(resolve_palette(), resolve_palette(std::string("pirate"), std::string("dark")));
}

TEST_F(ThemesTest, ResolvingAPaletteFallsBackArgumentByArgument) {
    // The stored accent has no effect while Galaxy is active; it waits there for a theme that can
    // use it.
    store(R"({"theme": "galaxy", "theme_variant": "dark", "theme_accent": "#4CAF7D"})");
    EXPECT_EQ(resolve_palette(std::string("nope"))["bg"], "#0B0E17")
        << "unknown id: the active theme";
    // Neon has only a dark palette, so the variant falls back alone and the requested theme is
    // kept.
    EXPECT_EQ(resolve_palette(std::string("neon"), std::string("light"))["bg"], "#0A0F0A");
    EXPECT_EQ(resolve_palette(std::string("galaxy")).size(), 44u);

    const Palette explicit_accent =
        resolve_palette(std::string("boring"), std::string("light"), std::string("#E6685A"));
    EXPECT_EQ(explicit_accent["accent"], "#E6685A") << "the given accent wins over the stored one";
    EXPECT_EQ(explicit_accent["bg"], "#F5F6F8");
    EXPECT_EQ(explicit_accent.size(), 45u);
    EXPECT_EQ(resolve_palette(std::string("boring"))["accent"], "#4CAF7D") << "the stored accent";
    EXPECT_EQ(resolve_palette(std::string("boring"), std::string("dark"),
                              std::string("#e6685a"))["accent"],
              "#E6685A")
        << "a lower-case accent comes out in upper case";
    // The accent is still in the settings here, so having no value means that the theme ignores it
    // and not that it is missing.
    EXPECT_EQ(get_active_accent(), std::nullopt) << "a fixed-palette theme has no accent";

    // A malformed accent, given or stored, counts as none.
    store(R"({"theme": "boring", "theme_accent": "blue"})");
    EXPECT_EQ(get_active_accent(), "#5AA9E6");
    // The fallback runs through three steps: "#12" is malformed, the stored "blue" is too, and so
    // the default accent of the dark variant is used.
    EXPECT_EQ(resolve_palette(std::nullopt, std::nullopt, std::string("#12"))["accent"], "#5AA9E6");
}

TEST_F(ThemesTest, ChoosingAThemeStoresItAndAFallbackVariant) {
    store(R"({"theme_accent": "#E6B33D"})");
    // No variant is given and none is stored, so the theme's fallback, dark, is written together
    // with the id.
    set_active_theme("boring");
    EXPECT_EQ(stored()["theme"], "boring");
    EXPECT_EQ(stored()["theme_variant"], "dark");
    set_active_theme("boring", std::string("light"));
    EXPECT_EQ(stored()["theme_variant"], "light");
    // The request for light is corrected before it is stored, so the settings never pair Galaxy
    // with a variant it lacks.
    set_active_theme("galaxy", std::string("light"));
    EXPECT_EQ(stored()["theme"], "galaxy");
    EXPECT_EQ(stored()["theme_variant"], "dark");
    set_active_theme("no_such_theme", std::string("dark"));
    // The known variant passed along is not stored on its own either: the call is refused as a
    // whole.
    EXPECT_EQ(stored()["theme"], "galaxy") << "an unknown id changes nothing";
    EXPECT_EQ(stored()["theme_accent"], "#E6B33D") << "the picked accent survives";
}

TEST_F(ThemesTest, OnlyAPickableAccentThemeStoresAnAccent) {
    store(R"({"theme": "pirate"})");
    // Three refusals for three reasons: a fixed palette, an unknown id and a malformed colour.
    // Starting without a stored accent lets one check afterwards cover them all.
    set_theme_accent("galaxy", "#E6685A");
    set_theme_accent("nope", "#E6685A");
    set_theme_accent("boring", "not a colour");
    EXPECT_FALSE(stored().contains("theme_accent"));
    set_theme_accent("boring", "#E6B33D");
    EXPECT_EQ(stored()["theme_accent"], "#E6B33D");
    EXPECT_EQ(stored()["theme"], "pirate") << "picking an accent does not change the theme";
    set_active_theme("boring");
    EXPECT_EQ(resolve_palette()["accent"], "#E6B33D");
    // The stored accent has a luma of about 0.709, above 0.6, so the text on it turns dark. With
    // the default accent it would be white.
    EXPECT_EQ(resolve_palette()["accent_text"], "#101418");
}

// ---- mixes ----

TEST_F(ThemesTest, SavingAMixChecksEveryField) {
    // A name that is empty after trimming and an unknown base theme are the only faults here that
    // refuse the whole mix; without either there would be nothing to find or to draw.
    EXPECT_FALSE(save_mix("   ", "pirate"));
    EXPECT_FALSE(save_mix("Night", "no_such_theme"));
    EXPECT_EQ(list_mixes(), Json::array());

    // Every other bad field is dropped alone. The unknown accent theme becomes the base, and the
    // font theme, font size and effect become null. Of the icons only play is left: flag is no
    // button, nope is no theme and 3 is no text.
    EXPECT_TRUE(save_mix("  Night \t", "pirate", std::string("no_such_theme"),
                         Json{{"play", "galaxy"}, {"flag", "galaxy"}, {"stop", "nope"}, {"ocr", 3}},
                         std::string("nope"), std::string("huge"), std::string("large"),
                         std::string("glitter")));
    const Json mix = get_mix(std::string("Night"));
    ASSERT_TRUE(mix.is_object());
    EXPECT_EQ(mix, Json::parse(R"({"name": "Night", "base_theme": "pirate",
        "accent_theme": "pirate", "button_icons": {"play": "galaxy"}, "font_theme": null,
        "font_size": null, "icon_size": "large", "ambient_fx": null})"));
    // Looking up an empty, absent or unknown name gives null instead of an error, so callers must
    // test for it.
    EXPECT_EQ(get_mix(std::string("")), nullptr);
    EXPECT_EQ(get_mix(std::nullopt), nullptr);
    EXPECT_EQ(get_mix(std::string("night")), nullptr) << "names compare exactly";
    EXPECT_EQ(stored()["active_theme_mix"], nullptr) << "saving does not activate";
}

TEST_F(ThemesTest, SavingAnExistingNameReplacesItAndMovesItLast) {
    ASSERT_TRUE(save_mix("A", "pirate"));
    ASSERT_TRUE(save_mix("B", "galaxy"));
    ASSERT_TRUE(save_mix("A", "neon"));
    const Json mixes = list_mixes();
    // The older mix named A is removed before the new one is appended, so a name never stands
    // twice and a lookup by name has one answer.
    ASSERT_EQ(mixes.size(), 2u);
    EXPECT_EQ(mixes[0]["name"], "B");
    EXPECT_EQ(mixes[1]["name"], "A");
    EXPECT_EQ(mixes[1]["base_theme"], "neon");
}

TEST_F(ThemesTest, ActivatingAndDeletingMixes) {
    ASSERT_TRUE(save_mix("Night", "pirate"));
    // Activating checks that the mix exists first, so a refused name leaves the setting as it was.
    EXPECT_FALSE(set_active_mix(std::string("Day")));
    EXPECT_EQ(stored()["active_theme_mix"], nullptr);
    EXPECT_TRUE(set_active_mix(std::string("Night")));
    EXPECT_EQ(get_active_mix()["name"], "Night");
    delete_mix("Other");
    EXPECT_EQ(get_active_mix()["name"], "Night") << "deleting another name leaves it active";
    delete_mix("Night");
    // Deleting the active mix also clears the activation; otherwise the setting would go on naming
    // a mix that is gone.
    EXPECT_EQ(stored()["active_theme_mix"], nullptr);
    EXPECT_EQ(list_mixes(), Json::array());
    // Passing no name switches mixes off and counts as success, even when none was active.
    EXPECT_TRUE(set_active_mix(std::nullopt));

    // An active name that no saved mix has counts as none.
    store(R"({"theme_mixes": [{"name": "A", "base_theme": "neon"}], "active_theme_mix": "B"})");
    // Written by hand, the setting can still name a missing mix. Reading treats that as no mix,
    // and the payload falls back to the plain theme.
    EXPECT_EQ(get_active_mix(), nullptr);
    EXPECT_EQ(theme_payload()["theme_id"], "pirate");
}

TEST_F(ThemesTest, AMixTakesTheAccentFamilyOfItsAccentTheme) {
    const Json mix =
        Json::parse(R"({"name": "Gilded", "base_theme": "pirate", "accent_theme": "galaxy"})");
    const Json payload = resolve_mix_payload(mix);
    // Starting from Pirate's palette and replacing only eight tokens makes the comparison below
    // catch any further token that a mix might take over by mistake.
    Palette expected = resolve_palette(std::string("pirate"));
    const std::pair<const char*, const char*> lent[] = {
        {"accent", "#4DE0FF"},           {"accent_hover", "#7CEBFF"},
        {"accent_text", "#071019"},      {"slider_progress", "#4DE0FF"},
        {"slider_handle", "#7CEBFF"},    {"slider_handle_hover", "#A6F3FF"},
        {"status_searching", "#7CEBFF"}, {"sel_bg", "#2C4D51"},
    };
    for (const auto& [token, colour] : lent) expected[token] = colour;
    EXPECT_EQ(payload["tokens"], expected) << "every other token is Pirate's";

    // A pickable-accent base in its stored variant, with a fixed theme's accent family.
    store(R"({"theme_variant": "light"})");
    const Json boring = resolve_mix_payload(
        Json::parse(R"({"name": "Cool", "base_theme": "boring", "accent_theme": "galaxy"})"));
    // The variant comes from the settings although Boring is not the active theme there; it counts
    // because the mix's base theme has a light palette.
    EXPECT_EQ(boring["variant"], "light");
    EXPECT_EQ(boring["tokens"]["bg"], "#F5F6F8");
    EXPECT_EQ(boring["tokens"]["icon_badge"], "#E7E9ED");
    EXPECT_EQ(boring["tokens"]["accent_hover"], "#7CEBFF");
    // The selection colour depends on both themes: the lent accent is laid at 0.3 over a colour of
    // the base, white in this case, giving #CAF6FF. The same accent over Pirate gave #2C4D51
    // above.
    EXPECT_EQ(boring["tokens"]["sel_bg"], _mix("#4DE0FF", "#FFFFFF", 0.3));
}

TEST_F(ThemesTest, AStoredMixIsCheckedAgainWhenResolved) {
    store(R"({"animations_enabled": false, "theme_variant": "light"})");
    // This record was never passed through save_mix, so each bad field must be caught on reading.
    // Only the icon for play, the font theme and the icon size are usable.
    const Json payload = resolve_mix_payload(Json::parse(R"({"name": "Hand edited",
        "base_theme": "gone", "accent_theme": 12, "button_icons": {"play": "neon", "stop": "gone", "x": "neon"},
        "font_theme": "neon", "font_size": "huge", "icon_size": "large", "ambient_fx": "glitter"})"));
    // A mix has no theme id, not even that of its base; the page tells it apart by the mix name.
    EXPECT_EQ(payload["theme_id"], nullptr);
    EXPECT_EQ(payload["theme_mix_name"], "Hand edited");
    EXPECT_EQ(payload["variant"], "dark") << "Pirate, the fallback base, has no light variant";
    EXPECT_EQ(payload["tokens"], resolve_palette(std::string("pirate")));
    EXPECT_EQ(payload["images_dir"], "Pirate");
    EXPECT_EQ(payload["ambient_fx"], "ember");
    EXPECT_EQ(payload["caption_font"],
              Json::parse(R"({"family": "Lucida Console", "weight": "normal",
        "slant": "roman", "size": 10, "uppercase": true, "prefix": ""})"));
    EXPECT_DOUBLE_EQ(payload["icon_scale"].get<double>(), 1.18);
    // The payload names a folder for each of the eleven buttons. Those without a usable choice get
    // the base theme's folder, and the unknown button x disappears.
    ASSERT_EQ(payload["button_icons"].size(), 11u);
    EXPECT_EQ(payload["button_icons"]["play"], "Universe/Neon");
    EXPECT_EQ(payload["button_icons"]["stop"], "Pirate");
    EXPECT_EQ(keys_of(payload["button_icons"]),
              std::vector<std::string>(ALL_BUTTON_IDS.begin(), ALL_BUTTON_IDS.end()));
    // The switches are taken from the settings and not from the mix, so turning animations off
    // holds for any look.
    EXPECT_EQ(payload["animations_enabled"], false);
    // Not even a record: Pirate with every default.
    EXPECT_EQ(resolve_mix_payload(Json("text"))["tokens"], resolve_palette(std::string("pirate")));
}

// ---- the payload ----

TEST_F(ThemesTest, APlainThemesPayloadHasTheSharedShape) {
    store(R"({"theme": "neon", "toolbar_compact": true, "dyslexia_font": "yes"})");
    const Json payload = theme_payload();
    // The order of the members is part of the check, because keys_of keeps it.
    EXPECT_EQ(keys_of(payload),
              (std::vector<std::string>{"theme_id", "variant", "tokens", "images_dir", "ambient_fx",
                                        "caption_font", "animations_enabled", "toolbar_compact",
                                        "dyslexia_font", "bionic_reading"}));
    EXPECT_EQ(payload["theme_id"], "neon");
    EXPECT_EQ(payload["variant"], "dark");
    EXPECT_EQ(payload["tokens"], resolve_palette(std::string("neon")));
    EXPECT_EQ(payload["images_dir"], "Universe/Neon");
    EXPECT_EQ(payload["ambient_fx"], "scanline");
    EXPECT_EQ(payload["caption_font"],
              Json::parse(R"({"family": "Lucida Console", "weight": "normal",
        "slant": "roman", "size": 10, "uppercase": true, "prefix": ""})"));
    // This switch is missing from the settings and defaults to on, while bionic_reading, also
    // missing, defaults to off.
    EXPECT_EQ(payload["animations_enabled"], true);
    EXPECT_EQ(payload["toolbar_compact"], true);
    EXPECT_EQ(payload["dyslexia_font"], false) << "a switch that is not a boolean has its default";
    EXPECT_EQ(payload["bionic_reading"], false);
}

TEST_F(ThemesTest, ThePayloadReportsTheVariantAsAskedAndRefusesUnknownThemes) {
    const Json pirate = theme_payload(std::string("pirate"), std::string("light"));
    // The variant is reported as asked even where the theme has no such palette, so it can differ
    // from the variant the tokens were taken from.
    EXPECT_EQ(pirate["variant"], "light");
    EXPECT_EQ(pirate["tokens"], resolve_palette(std::string("pirate"), std::string("dark")));
    // Unlike resolve_palette, which answers an unknown id with the active theme, the payload
    // throws, so that a caller learns of it before sending anything.
    EXPECT_THROW(theme_payload(std::string("no_such_theme")), UnknownThemeError);
    const Json boring =
        theme_payload(std::string("boring"), std::string("light"), std::string("#E6685A"));
    EXPECT_EQ(boring["tokens"]["accent"], "#E6685A");
    EXPECT_EQ(boring["caption_font"]["uppercase"], false);
}

TEST_F(ThemesTest, AnActiveMixIsTheActiveLookUnlessAThemeIsAsked) {
    // The two themes can be told apart in the result: the accent comes from Solar, the images from
    // Galaxy.
    ASSERT_TRUE(save_mix("Night", "galaxy", std::string("solar")));
    ASSERT_TRUE(set_active_mix(std::string("Night")));
    const Json active = theme_payload();
    EXPECT_EQ(active["theme_id"], nullptr);
    EXPECT_EQ(active["theme_mix_name"], "Night");
    EXPECT_EQ(active["tokens"]["accent"], "#E8720F");
    EXPECT_EQ(active["images_dir"], "Universe/Galaxy");
    // Asking for a theme by name passes over the mix for this call only. The two members that
    // belong to mixes must then be absent and not merely null, as the page would otherwise see a
    // mix.
    const Json asked = theme_payload(std::string("neon"));
    EXPECT_EQ(asked["theme_id"], "neon");
    EXPECT_FALSE(asked.contains("theme_mix_name"));
    EXPECT_FALSE(asked.contains("button_icons"));
}

}  // namespace
}  // namespace lirevo
