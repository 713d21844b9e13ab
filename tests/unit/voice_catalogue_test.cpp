// The voice catalogue: locales, display names, labels, ordering, selection, and the
// toolbar's three voice operations.

#include "speech/voice_catalogue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_synthesizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// A blank text gives "unknown", and so does a language that is not two letters long, such as
// "fil". Spaces, case and an underscore are put right first: "EN_us" becomes "en-US". The region
// is kept when the tag has exactly two parts and the second has two letters, so "en-US-x" and
// "en-USA" fall back to "en".
TEST(VoiceLocales, NormalisationTable) {
    struct Case {
        std::string raw, locale;
    } cases[] = {
        {"", "unknown"},       {"   ", "unknown"},   {"en-US", "en-US"},  {"EN_us", "en-US"},
        {" de-de ", "de-DE"},  {"da", "da"},         {"DA", "da"},        {"en-US-x", "en"},
        {"fil-PH", "unknown"}, {"zh-Hans-CN", "zh"}, {"e-US", "unknown"}, {"en-USA", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(_normalize_locale_text(c.raw), c.locale) << c.raw;
}

// Nothing is normalised here: the name has to begin with two small letters, a dash, two capitals
// and another dash. "EN-us-Wrong" therefore gives "unknown", although the table above would read
// "EN-us" as en-US. Names with a three-letter language or a script part also give "unknown".
TEST(VoiceLocales, OnlineVoiceTable) {
    struct Case {
        std::string name, locale;
    } cases[] = {
        {"de-DE-KatjaNeural", "de-DE"},
        {"en-US-AriaNeural", "en-US"},
        {"fil-PH-AngeloNeural", "unknown"},
        {"zh-Hans-CN-Xiao", "unknown"},
        {"iu-Latn-CA-SiqiniqNeural", "unknown"},
        {"EN-us-Wrong", "unknown"},
        {"en-US", "unknown"},  // no dash after the region
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_locale_from_edge_voice(c.name), c.locale) << c.name;
}

// The voice's fields are its id, its name and its language tags. A language with a region is
// looked for in the id and name before the tags, so "Voice en-GB somewhere" wins over the tag
// "de_DE". A region in a later tag also beats a bare language in an earlier one: {"en", "fr-FR"}
// gives fr-FR. The region must be in capitals, so "en_us" yields just "en".
TEST(VoiceLocales, LocalVoiceTable) {
    struct Case {
        LocalVoiceInfo voice;
        std::string locale;
    } cases[] = {
        {{"TTS_MS_en-GB_HAZEL_11.0", "Hazel", {}}, "en-GB"},
        {{"token", "Voice en-GB somewhere", {"de_DE"}}, "en-GB"},
        {{"token", "Plain", {"en_US"}}, "en-US"},
        {{"token", "Plain", {"en", "fr-FR"}}, "fr-FR"},
        {{"token", "Plain", {"en_us"}}, "en"},
        // Matches stand at tag boundaries: not inside a longer subtag.
        {{"iro/chr", "Cherokee_", {"chr-US-Qaaa-x-west"}}, "unknown"},
        {{"xen-USA", "fr-FRx", {"sen_GB", "pt-BR"}}, "pt-BR"},
        {{"gmw/en-GB-x-rp", "English_(Received_Pronunciation)", {"en-GB"}}, "en-GB"},
        {{"voice(en-US)", "Plain", {}}, "en-US"},
        // No region anywhere: the language of the first tag that has a two-letter one.
        {{"gmw/da", "Danish", {"da"}}, "da"},
        {{"roa/it", "Italian", {"IT"}}, "it"},
        {{"sit/cmn", "Chinese_(Mandarin)", {"cmn", "zh-cmn", "zh"}}, "zh"},
        {{"gmw/en-029", "English_(Caribbean)", {"en-029", "en"}}, "en"},
        {{"art/eo", "Esperanto", {"epo", "x"}}, "unknown"},
        {{"token", "Plain", {}}, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_locale_from_windows_voice(c.voice), c.locale) << c.voice.name;
    }
}

// A voice without a region is listed under its language's name alone, in the interface
// language where the tables know it; no flag code stands in for a missing region.
TEST(VoiceLocales, DisplayNamesAndLabels) {
    // The part before the bar is the region, so it appears when the locale has one. A language the
    // tables lack is shown as its code in capitals: "zz-KE" gives "KE | ZZ (zz-KE)". An empty
    // locale reads the same as "unknown", and that word is translated too.
    struct Case {
        std::string locale, ui_language, display;
    } cases[] = {
        {"de-DE", "en", "DE | German (de-DE)"},
        {"en-US", "en", "US | English (en-US)"},
        {"en", "en", "English"},
        {"cv", "en", "Chuvash"},
        {"kk", "en", "Kazakh"},
        {"eo", "en", "Esperanto"},
        {"zz-KE", "en", "KE | ZZ (zz-KE)"},
        {"unknown", "en", "Unknown"},
        {"", "en", "Unknown"},
        {"de-DE", "de", "DE | Deutsch (de-DE)"},
        {"en", "de", "Englisch"},
        {"en", "pl", "Angielski"},
        {"unknown", "fr", "Inconnue"},
        {"eo", "sv", "Esperanto"},
    };
    for (const auto& c : cases) {
        const std::string shown = locale_to_display_name(c.locale, c.ui_language);
        EXPECT_EQ(shown, c.display) << c.locale << " in " << c.ui_language;
        EXPECT_EQ(shown.find("??"), std::string::npos) << shown;
    }

    // Online names come first and local voices after them, both in the order given. The indices
    // below rely on that: 0 and 1 are online, 2 and 3 are local.
    const auto profiles = build_voice_profiles(
        {"de-DE-KatjaNeural", "fil-PH-AngeloNeural"},
        {{"gmw/da", "Danish", {"da"}}, {"iro/chr", "Cherokee_", {"chr-US-Qaaa-x-west"}}});
    ASSERT_EQ(profiles.size(), 4u);
    EXPECT_EQ(voice_list_label(profiles[0].second), "DE | German | de-DE-KatjaNeural");
    EXPECT_EQ(voice_list_label(profiles[1].second), "Unknown | fil-PH-AngeloNeural");
    // The first half is the language and the second is the voice's own name, which happen to be
    // the same word here. In German just the first half changes, to "Dänisch".
    EXPECT_EQ(voice_list_label(profiles[2].second), "Danish | Danish");
    EXPECT_EQ(profiles[2].first, "windows::gmw/da");
    EXPECT_EQ(voice_list_label(profiles[3].second), "Unknown | Cherokee_");
    EXPECT_EQ(voice_list_label(profiles[0].second, "de"), "DE | Deutsch | de-DE-KatjaNeural");
    EXPECT_EQ(voice_list_label(profiles[2].second, "de"), "Dänisch | Danish");
}

// The profile list keeps its building order, while the record made from it is sorted for the page.
// The inputs are deliberately out of order, with one repeated local id and one voice whose locale
// is unknown.
TEST(VoiceCatalogueRecord, LanguagesSortedVoicesOnlineFirstWithinALocale) {
    const auto profiles = build_voice_profiles(
        {"en-US-GuyNeural", "en-GB-RyanNeural", "en-US-AriaNeural", "fil-PH-AngeloNeural"},
        {{"local-b", "Zed en-US", {}},
         {"local-a", "Amy", {"en_GB"}},
         {"local-b", "Bea en-US", {}}});
    // The second "local-b" replaced the first one in place.
    ASSERT_EQ(profiles.size(), 6u);
    // The four online names take indices 0 to 3, so the first local id sits at 4. The repeated id
    // adds no entry, which makes the total 4 + 2 = 6.
    EXPECT_EQ(profiles[4].first, "windows::local-b");
    EXPECT_EQ(profiles[4].second.voice_name, "Bea en-US");

    const Json record = voice_catalogue_record(profiles, std::string("edge::en-GB-RyanNeural"));
    // The voice with an unknown locale adds no language here, yet it still appears in the voice
    // list below.
    EXPECT_EQ(record["languages"], Json::parse(R"j([
        {"code": "en-GB", "label": "GB | English (en-GB)"},
        {"code": "en-US", "label": "US | English (en-US)"}])j"));
    std::vector<std::string> keys;
    for (const auto& voice : record["voices"]) keys.push_back(voice["key"]);
    // en-GB comes before en-US, and the unknown locale comes last. Within en-US, Aria precedes Guy
    // although Guy was given first, and the local voice follows both online ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"edge::en-GB-RyanNeural", "windows::local-a",
                                              "edge::en-US-AriaNeural", "edge::en-US-GuyNeural",
                                              "windows::local-b", "edge::fil-PH-AngeloNeural"}));
    // The whole object is compared, so a field added to or dropped from a voice's record fails
    // here. Unlike a language label, a voice label leaves out the locale in brackets.
    EXPECT_EQ(record["voices"][1], Json::parse(R"({"key": "windows::local-a", "locale": "en-GB",
                              "label": "GB | English | Amy", "engine": "windows"})"));
    EXPECT_EQ(record["selected_key"], "edge::en-GB-RyanNeural");
    EXPECT_EQ(record["unknown_label"], "Unknown");
    EXPECT_TRUE(voice_catalogue_record({}, std::nullopt)["selected_key"].is_null());

    // The same catalogue for a French interface.
    const Json french = voice_catalogue_record(profiles, std::nullopt, "fr");
    // The interface language changes the labels alone; locale codes and voice names stay as they
    // are.
    EXPECT_EQ(french["languages"][0]["label"], "GB | Anglais (en-GB)");
    EXPECT_EQ(french["voices"][1]["label"], "GB | Anglais | Amy");
    EXPECT_EQ(french["unknown_label"], "Inconnue");
}

// With no voice chosen: the interface language's voice (in the system's region when of the same
// language), then the system locale's, then en-US, then any English; online voices first.
TEST(VoiceCatalogueRecord, DefaultVoiceFollowsTheInterfaceLanguageThenTheSystemThenEnglish) {
    const std::vector<std::string> built_in(std::begin(EDGE_FALLBACK_VOICES),
                                            std::end(EDGE_FALLBACK_VOICES));
    // Danish and Italian carry no region here, so they can match on language alone. Both English
    // voices have one, which lets the cases tell en-US from any other English.
    const std::vector<LocalVoiceInfo> desktop = {
        {"gmw/en-US", "English (America)", {"en-US"}},
        {"gmw/en-GB-x-rp", "English (Received Pronunciation)", {"en-GB"}},
        {"gmw/da", "Danish", {"da"}},
        {"roa/it", "Italian", {"it"}},
    };
    const auto usual = build_voice_profiles(built_in, desktop);
    struct Case {
        const char* interface_language;
        const char* system_locale;
        VoiceProfiles catalogue;
        const char* chosen;
    };
    // In the "de" row the system's en-GB is ignored because its language differs. With "en" and
    // en-IN there is no voice for that region, so en-US is used. In the en-AU row an online voice
    // of another region beats the local en-GB one. The last row has neither Polish nor English,
    // and the first catalogue entry is taken: de-DE, although da-DK would sort before it.
    const Case cases[] = {
        {"en", "", usual, "edge::en-US-AriaNeural"},
        {"en", "en-GB", usual, "edge::en-GB-LibbyNeural"},
        {"en", "en-IN", usual, "edge::en-US-AriaNeural"},
        {"da", "", usual, "edge::da-DK-ChristelNeural"},
        {"de", "en-GB", usual, "edge::de-DE-ConradNeural"},
        {"it", "", usual, "windows::roa/it"},  // no online Italian: the local one, not English
        {"sv", "fr-FR", usual, "edge::fr-FR-DeniseNeural"},
        {"sv", "", usual, "edge::en-US-AriaNeural"},
        {"", "", usual, "edge::en-US-AriaNeural"},
        {"en", "", build_voice_profiles({}, desktop), "windows::gmw/en-US"},
        {"en", "", build_voice_profiles({"en-AU-NatashaNeural"}, {desktop[1]}),
         "edge::en-AU-NatashaNeural"},
        {"pl", "", build_voice_profiles({"de-DE-KatjaNeural", "da-DK-JeppeNeural"}, {}),
         "edge::de-DE-KatjaNeural"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            select_voice_key(c.catalogue, std::nullopt, c.interface_language, c.system_locale),
            c.chosen)
            << c.interface_language << " / " << c.system_locale;
    }
    // A voice the user chose stays chosen, however far from the interface language; one the
    // catalogue lacks gives the default for this run; an empty catalogue gives none.
    EXPECT_EQ(select_voice_key(usual, std::string("windows::gmw/da"), "en", "en-US"),
              "windows::gmw/da");
    EXPECT_EQ(select_voice_key(usual, std::string("windows::gone"), "de", ""),
              "edge::de-DE-ConradNeural");
    EXPECT_EQ(select_voice_key({}, std::string("edge::x"), "en", ""), std::nullopt);
}

TEST(VoiceCatalogueRecord, SystemLocaleFromTheEnvironment) {
    // The encoding after a dot and the modifier after "@" are dropped before the locale is
    // normalised. "C" and "POSIX" name no language, so they give an empty string, as does a value
    // without letters such as "12_34". Empty, not "unknown", stands for no system locale.
    const std::pair<const char*, const char*> values[] = {
        {"en_GB.UTF-8", "en-GB"},
        {"de_DE@euro", "de-DE"},
        {"fr", "fr"},
        {"pt-br", "pt-BR"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"12_34", ""},
    };
    for (const auto& [value, locale] : values) {
        EXPECT_EQ(locale_of_posix_value(value), locale) << value;
    }
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    EXPECT_EQ(system_locale(*fake.paths), "");
    // The variables are added one at a time and the earlier ones stay set, so each new result
    // shows which one takes precedence: LC_MESSAGES over LANG, and a non-empty LC_ALL over both.
    fake.paths->environment["LANG"] = "da_DK.UTF-8";
    EXPECT_EQ(system_locale(*fake.paths), "da-DK");
    fake.paths->environment["LC_MESSAGES"] = "sv_SE.UTF-8";
    fake.paths->environment["LC_ALL"] = "";  // set but empty: not in force
    EXPECT_EQ(system_locale(*fake.paths), "sv-SE");
    // "C" is in force even though it names no language. The search stops there and does not fall
    // back to the Swedish or Danish value still set.
    fake.paths->environment["LC_ALL"] = "C";
    EXPECT_EQ(system_locale(*fake.paths), "");
}

TEST(VoiceCatalogueLists, OnlineListIsBuiltInPlusServiceSortedOnceAndKeptAfterFailure) {
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeSynthesizer synthesizer;
    // One name is already built in, one is new and one is empty. The 15 built-in names counted in
    // the offline part below plus the new one make 16: the duplicate is merged and the empty name
    // dropped.
    synthesizer.voices = {"en-US-AriaNeural", "aa-BB-NewNeural", ""};
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    const auto names = catalogue.get_edge_voices();
    EXPECT_EQ(names.size(), 16u);
    EXPECT_EQ(names.front(), "aa-BB-NewNeural");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The service's answer changes after the first reading, but the catalogue returns the list it
    // kept, and the call count stays at 1.
    synthesizer.voices = {"zz-ZZ-LaterNeural"};
    EXPECT_EQ(catalogue.get_edge_voices(), names);
    EXPECT_EQ(synthesizer.voice_list_calls(), 1);

    // A failed request is remembered as well. The list is read twice below, yet the service is
    // asked once, and both readings give the built-in names.
    testing::FakeSynthesizer offline;
    offline.voice_list_fails = true;
    // Here the local voices cannot be listed at all, which get_voices reports as an empty list.
    fake.local_voice->voice_list = std::nullopt;
    VoiceCatalogue offline_catalogue{offline, *fake.local_voice};
    EXPECT_EQ(offline_catalogue.get_edge_voices().size(), 15u);
    EXPECT_EQ(offline_catalogue.get_edge_voices().front(), "da-DK-ChristelNeural");
    EXPECT_EQ(offline.voice_list_calls(), 1);
    EXPECT_TRUE(offline_catalogue.get_voices().empty());
}

// Runs the toolbar's voice operations against fakes, with the online service failing and one local
// British voice. Each test gets a fresh fixture, so settings and state do not carry over. SetUp
// runs after the members are built and still takes effect, because the voice lists are read later,
// when the voices are loaded.
class ToolbarVoices : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        synthesizer.voice_list_fails = true;
        fake.local_voice->voice_list =
            std::vector<LocalVoiceInfo>{{"gmw/en-GB-x-rp", "English RP", {"en-GB"}}};
    }
    Json settings() { return load_settings(); }

    // Declaration order matters. Later members are built on references to earlier ones: the engine
    // and catalogue on the fakes, the speech services on those two, and the toolbar on the
    // services. Destruction runs in reverse, so the toolbar goes first.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock;
    RuntimeState state{clock};
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path()};
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    SpeechServices speech{engine, catalogue};
    // The window supplier returns null, so operations made through this toolbar run without a page
    // to update. The preview test that checks page updates builds its own toolbar with a window.
    ToolbarApi api{
        state, [] { return std::shared_ptr<WebWindow>(); }, nullptr, *fake.desktop, speech, clock};
};

TEST_F(ToolbarVoices, WithNoStoredVoiceAndNoNetworkAVoiceOfTheInterfaceLanguageIsSelected) {
    const Json record = api.load_voices();
    EXPECT_EQ(record["selected_key"], "edge::en-US-AriaNeural");
    // The 15 built-in online voices plus the one local voice.
    EXPECT_EQ(record["voices"].size(), 16u);
    EXPECT_EQ(state.voice_profiles.get().size(), 16u);
    EXPECT_EQ(state.selected_voice_profile.get()->voice_id, "en-US-AriaNeural");
    // The fallback selection is not written back.
    EXPECT_FALSE(settings().contains("webview_voice_key"));
    // Within en-GB the online voices come first.
    std::vector<std::string> en_gb;
    for (const auto& voice : record["voices"]) {
        if (voice["locale"] == "en-GB") en_gb.push_back(voice["key"]);
    }
    EXPECT_EQ(en_gb, (std::vector<std::string>{"edge::en-GB-LibbyNeural", "edge::en-GB-RyanNeural",
                                               "windows::gmw/en-GB-x-rp"}));

    // Another interface language, and the system's region for English.
    state.app_language.set("de");
    EXPECT_EQ(api.load_voices()["selected_key"], "edge::de-DE-ConradNeural");
    // The third argument is the system's locale. The fixture's catalogue has none and picks en-US
    // for English, so a second catalogue, with its own services and toolbar, is needed to show the
    // region's effect.
    VoiceCatalogue british{synthesizer, *fake.local_voice, "en-GB"};
    SpeechServices british_speech{engine, british};
    ToolbarApi british_api{state,          [] { return std::shared_ptr<WebWindow>(); },
                           nullptr,        *fake.desktop,
                           british_speech, clock};
    // The state is shared by both toolbars and still says "de", which would make the system's
    // en-GB irrelevant.
    state.app_language.set("en");
    EXPECT_EQ(british_api.load_voices()["selected_key"], "edge::en-GB-LibbyNeural");
    EXPECT_FALSE(settings().contains("webview_voice_key"));
}

TEST_F(ToolbarVoices, ChosenVoiceIsStoredMirroredAndSelectedAgainNextRun) {
    // The active profile is the second of two, so a write to the wrong one, such as the first,
    // would show.
    Json document = settings();
    document["toolbar_profiles"] = Json::parse(R"([{"name": "School", "voice_key": null},
                                                   {"name": "Work", "voice_key": null}])");
    document["active_toolbar_profile"] = "Work";
    save_settings(document);

    api.load_voices();
    api.set_voice("windows::gmw/en-GB-x-rp");
    EXPECT_EQ(state.selected_voice_profile.get()->engine, "windows");
    const Json stored = settings();
    // The choice is stored twice: as the general voice key and in the active toolbar profile. The
    // inactive profile keeps its null.
    EXPECT_EQ(stored["webview_voice_key"], "windows::gmw/en-GB-x-rp");
    EXPECT_EQ(stored["toolbar_profiles"][1]["voice_key"], "windows::gmw/en-GB-x-rp");
    EXPECT_TRUE(stored["toolbar_profiles"][0]["voice_key"].is_null());

    // An unknown key changes nothing.
    api.set_voice("edge::xx-XX-GoneNeural");
    EXPECT_EQ(settings()["webview_voice_key"], "windows::gmw/en-GB-x-rp");
    EXPECT_EQ(state.selected_voice_profile.get()->engine, "windows");

    // The page loads again (a reload or the next run): the stored key is selected.
    state.selected_voice_profile.set(std::nullopt);
    EXPECT_EQ(api.load_voices()["selected_key"], "windows::gmw/en-GB-x-rp");
    EXPECT_EQ(state.selected_voice_profile.get()->voice_id, "gmw/en-GB-x-rp");
}

// The stored voice is not among the built-in names and the service cannot be reached, so the
// default is used for now. Overwriting the setting would lose the user's choice once the voice is
// listed again.
TEST_F(ToolbarVoices, AStoredVoiceThatIsMissingIsKeptForLater) {
    Json document = settings();
    document["webview_voice_key"] = "edge::en-US-EmmaNeural";
    save_settings(document);
    EXPECT_EQ(api.load_voices()["selected_key"], "edge::en-US-AriaNeural");
    EXPECT_EQ(settings()["webview_voice_key"], "edge::en-US-EmmaNeural");
}

TEST_F(ToolbarVoices, PreviewRunsInTheBackgroundAtTheCurrentSpeed) {
    api.load_voices();
    // The speech lasts long enough for the preview call to return while it is still running.
    fake.local_voice->speech_duration = 200ms;
    state.speed = 100;
    // An unknown key speaks nothing, which is why exactly one speech is expected below.
    api.preview_voice("windows::unknown");
    api.preview_voice("windows::gmw/en-GB-x-rp");
    // The call returned before the speech ended.
    EXPECT_LE(fake.local_voice->spoken().size(), 1u);
    // The preview starts on another thread, so its speech is polled for, up to 500 times 5 ms or
    // 2.5 seconds. The loop ends as soon as one is recorded.
    for (int i = 0; i < 500 && fake.local_voice->spoken().empty(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    const auto spoken = fake.local_voice->spoken();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0].voice_id, "gmw/en-GB-x-rp");
    // The speed of 100 set above reaches the local voice as a rate of 110.
    EXPECT_EQ(spoken[0].rate_wpm, 110);
    ASSERT_TRUE(api.preview_thread());
    // Waiting for the preview to end keeps it from using the fixture's fakes after they are
    // destroyed.
    EXPECT_TRUE(api.preview_thread()->wait_for(5s));
}

TEST_F(ToolbarVoices, APlayingPreviewIsShownToThePageAndCanBeStopped) {
    WindowOptions options;
    options.title = "Lirevo";
    auto window = std::static_pointer_cast<fake::FakeWebWindow>(fake.web->create_window(options));
    // The lambda holds its own shared pointer, so the window lives as long as the toolbar can ask
    // for it.
    ToolbarApi toolbar{state, [window] { return window; }, nullptr, *fake.desktop, speech, clock};
    toolbar.load_voices();
    toolbar.stop_preview();  // nothing plays: nothing to stop
    EXPECT_EQ(fake.local_voice->stops(), 0);

    // Far longer than the 5-second wait below, so the preview can end in time just by being
    // stopped.
    fake.local_voice->speech_duration = 60s;
    toolbar.invoke("preview_voice", Json::array({"windows::gmw/en-GB-x-rp"}));
    // The stop must come after speech has begun; before that there would be nothing to stop, as in
    // the call above.
    for (int i = 0; i < 500 && !fake.local_voice->speaking(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(fake.local_voice->speaking());
    const std::string started =
        R"({"voice_preview":{"playing":true,"key":"windows::gmw/en-GB-x-rp"}})";
    EXPECT_EQ(window->patches(), std::vector<std::string>{started});

    EXPECT_TRUE(toolbar.invoke("stop_preview", Json::array()).is_null());
    ASSERT_TRUE(toolbar.preview_thread()->wait_for(5s)) << "the preview ends long before its 60 s";
    // Patches add up, so the list holds the start followed by the end. They are compared as text,
    // which fixes the order of the fields, and the closing patch still names the voice that was
    // playing.
    EXPECT_EQ(
        window->patches(),
        (std::vector<std::string>{
            started, R"({"voice_preview":{"playing":false,"key":"windows::gmw/en-GB-x-rp"}})"}));
}

TEST_F(ToolbarVoices, PageCallsReachTheOperations) {
    // Turns the callback-style call into a blocking one. The callback refers to the local promise,
    // so the helper must not return before the answer has arrived; waiting on the future ensures
    // that, on whichever thread the callback runs.
    auto reply = [&](const std::string& method, const std::string& args) {
        std::promise<CallAnswer> done;
        api.call(method, args, [&](CallAnswer result) { done.set_value(std::move(result)); });
        return done.get_future().get();
    };
    EXPECT_EQ(Json::parse(*reply("load_voices", "[]"))["selected_key"], "edge::en-US-AriaNeural");
    // Answers are JSON text, so an operation without a result answers with the word "null" and not
    // with an empty string.
    EXPECT_EQ(*reply("set_voice", R"(["edge::en-US-AriaNeural"])"), "null");
    EXPECT_EQ(settings()["webview_voice_key"], "edge::en-US-AriaNeural");
    // The argument is a number where a voice key is expected. The call is refused with an error
    // kind, and the voice stored just before stays in place.
    const CallAnswer refused = reply("set_voice", "[42]");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, CallErrorKind::bad_arguments);
    EXPECT_EQ(settings()["webview_voice_key"], "edge::en-US-AriaNeural");
}

}  // namespace
}  // namespace lirevo
