// The settings window's script API on the fake platform: opened once from the window manager,
// each control's edge cases as tables, the theme gallery's records, refusals while exam mode is
// locked, and export and import of the settings file with its bad inputs.

#include "tools/settings_api.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/service_config.hpp"
#include "base/settings_model.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "fake_synthesizer.hpp"
#include "language/localization.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"
#include "themes/theme_registry.hpp"
#include "tools/dialog_apis.hpp"
#include "wordtrack/toolbar_factory.hpp"

namespace lirevo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The three escaped bytes are an em dash in UTF-8, so the title compares byte for byte whatever
// encoding the source is read in. The space after \x94 also ends the escape, which would otherwise
// take in following hex digits.
constexpr const char* SETTINGS_TITLE = "Lirevo (webview) \xE2\x80\x94 Settings";

// Runs the settings API through the real window manager on a fake platform. call() sends a method
// to the window's script API, and tests then compare the answer, the stored settings and the
// patches pushed to the toolbar and the settings window. Persistence, localization and services
// are configured through free functions rather than members, so SetUp points them at this test's
// own directory each time.
class SettingsApiTest : public ::testing::Test {
  protected:
    // Persistence is pointed at the temporary directory first, so that whatever reads or saves
    // settings afterwards works on this test's file.
    void SetUp() override {
        configure_persistence(dir.path() / "config", fake.user_store, dir.path() / "lirevo");
        configure_localization(dir.path() / "data");
        // An empty services document means no support links until a test configures some.
        services(Json::object());
        WindowOptions options;
        options.title = "Lirevo";
        options.page = "index.html";
        // The cast is unchecked and relies on the fake web platform handing out FakeWebWindow
        // objects. The tests need that type to read the pushed patches and the on-top state.
        toolbar = std::static_pointer_cast<fake::FakeWebWindow>(fake.web->create_window(options));
        // Only the browser and the user store are handed over. The refusals in
        // HotkeysWithoutTheServiceAreRefused depend on no hotkey service being passed here.
        manager.set_dialog_factory(DialogKind::settings,
                                   settings_api_factory({fake.browser, fake.user_store}));
    }
    // Dialogs are closed while the manager and the fake platform still exist. The services are
    // then pointed at a file this fixture never writes, so one test's links do not carry over into
    // the next.
    void TearDown() override {
        manager.close_all_dialogs();
        configure_services(dir.path() / "none.json");
    }

    // Can be called again in the middle of a test: it rewrites the same file and configures from
    // it anew, and the links test expects an already open window to follow the change.
    void services(const Json& document) {
        const auto file = dir.path() / "services.json";
        testing::write_file(file, document.dump());
        configure_services(file);
    }
    // The settings window, opened through the manager as the toolbar's button opens it.
    std::shared_ptr<fake::FakeWebWindow> window() {
        // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function
        // returning void. Each call goes through open_settings, so this helper opens or brings
        // back the window and is not a plain getter.
        EXPECT_TRUE(manager.open_settings());
        return std::static_pointer_cast<fake::FakeWebWindow>(
            manager.dialog_window(DialogKind::settings).get());
    }
    // Opens the window on first use and then keeps its receiver. A test that closes the window
    // must set api_ to null before its next call, or the call goes to the closed window's API.
    ScriptApi& api() {
        if (!api_) api_ = window()->options().api;
        return *std::static_pointer_cast<ScriptApi>(api_);
    }
    // `args` is the argument list; a brace list of one value arrives as that value.
    Json call(const std::string& method, Json args = Json::array()) {
        // An argument that is itself an array has to be wrapped by the caller, or it is taken for
        // the whole list. The daily goal table therefore sends Json::array({c.value}): its empty
        // array arrives as [[]], one argument, and not as [], none.
        if (!args.is_array()) args = Json::array({args});
        const auto result = api().dispatch(method, args);
        // A call refused by the bridge fails the test here, and null is returned only so that the
        // test can go on. Tests that expect a refusal use api().dispatch directly.
        EXPECT_TRUE(result.ok()) << method << " " << args.dump();
        return result.ok() ? result.value() : Json(nullptr);
    }
    Json settings() { return load_settings(); }
    // The raw text shows any rewrite of the file, including a change of order or spacing that a
    // comparison of parsed values would miss.
    std::string settings_text() { return testing::read_file(settings_file_path()); }
    // The list holds the window's patches so far and is not emptied by reading, so tests that look
    // for new patches take a count first and compare against it.
    std::vector<Json> patches_of(const std::shared_ptr<fake::FakeWebWindow>& window) {
        std::vector<Json> patches;
        for (const auto& text : window->patches()) patches.push_back(Json::parse(text));
        return patches;
    }
    // A repaint is recognised by a "theme" key in the patch; status and text patches are not
    // counted.
    int theme_pushes(const std::shared_ptr<fake::FakeWebWindow>& window) {
        int count = 0;
        for (const Json& patch : patches_of(window)) count += patch.contains("theme") ? 1 : 0;
        return count;
    }
    // Only the manager's query reports the lock and nothing is written to the settings, so the
    // file can be compared before and after a refused call.
    void lock_exam_mode() {
        manager.set_exam_lock_query([] { return true; });
    }

    // Order matters: fake is built from dir, and manager from state and fake.web. Members are
    // destroyed in reverse, so the directory goes last, after everything that may still use files
    // in it.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    RuntimeState state;
    std::shared_ptr<fake::FakeWebWindow> toolbar;
    // The lambda reads the toolbar member when it is called, not when it is made, so the manager
    // can be constructed before SetUp has created the toolbar window.
    WindowManager manager{state, [this] { return std::shared_ptr<WebWindow>(toolbar); }, fake.web};
    std::shared_ptr<ScriptReceiver> api_;
};

// ---- opening ----

TEST_F(SettingsApiTest, OpensOnceAtItsSizeFromTheManager) {
    const auto first = window();
    ASSERT_TRUE(first);
    EXPECT_EQ(window(), first) << "a second open brings the same window back";
    EXPECT_EQ(fake.web->window_titled(SETTINGS_TITLE), first);
    // A reference into the window, valid here because first keeps the window object alive.
    const WindowOptions& o = first->options();
    EXPECT_EQ(o.page, "dialogs/settings.html");
    // std::tie compares the four sizes in one check, in the order width, height, least width,
    // least height.
    EXPECT_EQ(std::tie(o.width, o.height, o.min_width, o.min_height),
              std::make_tuple(660, 560, 560, 460));
    // Still 1 after the two opens above, so bringing the window back must not count as another
    // show.
    EXPECT_EQ(first->show_count(), 1);

    // Closing from the page destroys the window and forgets it; the next open makes a new one.
    call("close");
    EXPECT_FALSE(first->alive());
    EXPECT_EQ(manager.dialog_window(DialogKind::settings).get(), nullptr);
    // The kept receiver belongs to the closed window. Because first still holds the old window
    // object, the new one cannot reuse its address, and the comparison of pointers below is
    // meaningful.
    api_ = nullptr;
    EXPECT_NE(window(), first);
}

TEST_F(SettingsApiTest, WithoutAFactoryTheManagerSaysItCouldNotOpen) {
    // An empty factory replaces the one from SetUp. The manager must then answer false and leave
    // no window behind.
    manager.set_dialog_factory(DialogKind::settings, {});
    EXPECT_FALSE(manager.open_settings());
    EXPECT_EQ(fake.web->window_titled(SETTINGS_TITLE), nullptr);
}

// ---- the start record ----

TEST_F(SettingsApiTest, ReadyWithoutASettingsFileGivesTheReadersDefaults) {
    // ASSERT, because the values below are defaults only while no file exists.
    ASSERT_FALSE(fs::exists(settings_file_path()));
    const Json record = call("ready");
    // Each inner pair starts with a string, so the JSON library builds an object from the list.
    // The nulls for exam_lock_until and active_toolbar_profile are expected values, not gaps in
    // the table.
    const Json defaults = {{"show_captions", false},
                           {"always_on_top", true},
                           {"animations_enabled", true},
                           {"toolbar_compact", false},
                           {"dyslexia_font", false},
                           {"bionic_reading", false},
                           {"highlight_in_source_app", true},
                           {"highlight_show_line", true},
                           {"highlight_show_chip", true},
                           {"highlight_chip_size", "medium"},
                           {"auto_save_translate", true},
                           {"auto_save_summarize", true},
                           {"auto_save_ocr", true},
                           {"active_category", "toolbar"},
                           {"start_with_windows", false},
                           {"exam_lock_enabled", false},
                           {"exam_lock_until", nullptr},
                           {"active_toolbar_profile", nullptr},
                           {"app_language", "en"},
                           {"active_theme_id", "pirate"}};
    for (const auto& [key, value] : defaults.items()) {
        EXPECT_EQ(record[key], value) << key;
    }
    EXPECT_EQ(record["toolbar_profiles"], Json::array());
    EXPECT_EQ(record["support_links"], Json::object()) << "none configured, none shown";
    EXPECT_EQ(record["start_label_key"], "start_with_system") << "not Windows' start-up list";
    ASSERT_EQ(record["language_options"].size(), 9u);
    // Checking one fixed position pins the order of the languages as well as the record's shape.
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(record["language_options"][2], (Json{{"code", "de"}, {"label", "Deutsch"}}));
    EXPECT_EQ(record["hotkeys"]["play_stop"], "f8");
    EXPECT_EQ(record["action_captions"]["summarize"], "Summarize");
    for (const std::string& key : detail::SETTINGS_TEXT_KEYS) {
        // Needed besides the next check: for a missing key value() gives the empty text, which
        // differs from the key and would pass as a translation.
        EXPECT_TRUE(record["texts"].contains(key)) << key;
        EXPECT_NE(record["texts"].value(key, ""), key) << "a key with no English text: " << key;
    }
    EXPECT_TRUE(record["theme"].is_object());
    // Building the record must not write the defaults out as a side effect.
    EXPECT_FALSE(fs::exists(settings_file_path())) << "reading saves nothing";
}

TEST_F(SettingsApiTest, ReadyCopesWithValuesOfTheWrongKind) {
    ASSERT_TRUE(update_settings([](Json& s) {
        s["show_captions"] = "yes";
        s["highlight_chip_size"] = 3;
        s["settings_active_category"] = "nowhere";
        // Three entries, each broken in its own way. The first has a usable name and survives with
        // an empty auto_apps list; the bare 7 and the entry whose name is a number are dropped,
        // which leaves the single profile expected below.
        s["toolbar_profiles"] = {{{"name", "Work"}, {"auto_apps", "gedit"}}, 7, {{"name", 1}}};
        s["active_toolbar_profile"] = Json::array();
        s["reading_stats"] = "lots";
        s["daily_word_goal"] = Json::object();
        s["theme"] = 12;
    }));
    const Json record = call("ready");
    EXPECT_EQ(record["show_captions"], false);
    EXPECT_EQ(record["highlight_chip_size"], "medium");
    EXPECT_EQ(record["active_category"], "toolbar");
    EXPECT_EQ(record["toolbar_profiles"], (Json{{{"name", "Work"}, {"auto_apps", Json::array()}}}));
    EXPECT_EQ(record["active_toolbar_profile"], nullptr);
    // The goal is an object and reading_stats a text, yet the record still has the statistics,
    // with a goal of 0.
    EXPECT_EQ(record["reading_stats"]["daily_word_goal"], 0);
    EXPECT_EQ(record["active_theme_id"], "pirate");
}

// ---- one stored switch per control ----

TEST_F(SettingsApiTest, EachSwitchStoresItsKeyAndRepaintsOnlyWhereItShows) {
    struct Case {
        const char* method;
        const char* key;
        // True means one theme patch for the toolbar and one for the settings window per call;
        // false means none for either, although the value is still stored.
        bool repaints;  // every open window is repainted once
    };
    const Case cases[] = {
        {"set_animations_enabled", "animations_enabled", true},
        {"set_toolbar_compact", "toolbar_compact", true},
        {"set_dyslexia_font", "dyslexia_font", true},
        {"set_bionic_reading", "bionic_reading", true},
        {"set_show_captions", "show_captions", false},
        {"set_highlight_in_source_app", "highlight_in_source_app", false},
        {"set_highlight_show_line", "highlight_show_line", false},
        {"set_highlight_show_chip", "highlight_show_chip", false},
        {"set_exclusive_hotkeys", "exclusive_hotkeys", false},
    };
    // Opened before the loop, so that both windows exist whenever the patches are counted.
    const auto settings_window = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Both values are sent, so whichever one is the default, at least one call has to change
        // what is read back.
        for (const bool value : {true, false}) {
            // The counts keep growing over the whole table, so each call is judged by the
            // difference it makes.
            const int toolbar_before = theme_pushes(toolbar);
            const int dialog_before = theme_pushes(settings_window);
            EXPECT_EQ(call(c.method, {value}), nullptr);
            EXPECT_EQ(settings()[c.key], value);
            EXPECT_EQ(theme_pushes(toolbar) - toolbar_before, c.repaints ? 1 : 0);
            EXPECT_EQ(theme_pushes(settings_window) - dialog_before, c.repaints ? 1 : 0);
        }
        // A value of another kind is refused by the bridge; nothing is stored.
        const Json before = settings()[c.key];
        // The text "true" is not converted to a flag. dispatch is used directly because call()
        // would report the refusal as a failure.
        EXPECT_FALSE(api().dispatch(c.method, Json::array({"true"})).ok());
        EXPECT_EQ(settings()[c.key], before);
    }
}

// True is the default already, so the second half, which turns it off, shows that the stored value
// and the window follow the call.
TEST_F(SettingsApiTest, AlwaysOnTopIsStoredAndAppliedToTheToolbarAtOnce) {
    call("set_always_on_top", {true});
    EXPECT_TRUE(toolbar->on_top());
    EXPECT_EQ(settings()["always_on_top"], true);
    call("set_always_on_top", {false});
    EXPECT_FALSE(toolbar->on_top());
    EXPECT_EQ(settings()["always_on_top"], false);
}

TEST_F(SettingsApiTest, ChipSizeTakesOnlyTheThreeSizes) {
    struct Case {
        Json size;
        const char* stored;  // after the call, starting from "medium"
    };
    // Blanks around the word and upper case are forgiven: " Large " is stored as "large". Blanks
    // inside it are not, so "lar ge" leaves "medium", and so does "larger", which merely begins
    // with a valid size.
    const Case cases[] = {
        {" Large ", "large"}, {"SMALL", "small"},   {"\tmedium\n", "medium"}, {"huge", "medium"},
        {"", "medium"},       {"lar ge", "medium"}, {"larger", "medium"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.dump());
        // Reset for each row, so that a refused size shows as "medium" and not as whatever the row
        // before it stored.
        ASSERT_TRUE(update_settings([](Json& s) { s["highlight_chip_size"] = "medium"; }));
        call("set_highlight_chip_size", Json::array({c.size}));
        EXPECT_EQ(settings()["highlight_chip_size"], c.stored);
    }
}

TEST_F(SettingsApiTest, AutoSaveTakesOnlyTheThreeFeatures) {
    struct Case {
        const char* feature;
        const char* key;  // null: nothing changes
    };
    // Unlike the chip size, the feature must match exactly: "Translate" with a capital and
    // "translate " with a trailing blank change nothing.
    const Case cases[] = {
        {"summarize", "auto_save_summarize"},
        {"translate", "auto_save_translate"},
        {"ocr", "auto_save_ocr"},
        {"search", nullptr},
        {"Translate", nullptr},
        {"", nullptr},
        {"translate ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        // All three start as true, so the one switched off stands out and a change to a neighbour
        // would show.
        ASSERT_TRUE(update_settings([](Json& s) {
            for (const char* key : {"auto_save_translate", "auto_save_summarize", "auto_save_ocr"})
                s[key] = true;
        }));
        const std::string before = settings_text();
        call("set_auto_save", {c.feature, false});
        // For an unknown feature the file must be the same text as before, which also rules out a
        // stray new key such as auto_save_search.
        if (!c.key) {
            EXPECT_EQ(settings_text(), before);
            continue;
        }
        const Json after = settings();
        // Only the row's own key may be false. For "summarize" the expected values are translate
        // true, summarize false, ocr true. The std::string makes this a comparison of contents and
        // not of pointers.
        for (const char* key : {"auto_save_translate", "auto_save_summarize", "auto_save_ocr"})
            EXPECT_EQ(after[key], std::string(key) != c.key) << key;
    }
}

TEST_F(SettingsApiTest, DailyGoalIsAWholeNumberNeverBelowZero) {
    struct Case {
        Json value;
        Json stored;  // null: the stored goal (77) stays
    };
    // Numbers lose their fraction and are held in range: 12.7 gives 12, -12.7 gives 0 and 1e300
    // gives the upper limit. Texts must be a whole number with an optional sign and outer blanks,
    // so "12.5" and "1e3" are refused where the number 12.7 is taken. A text too large to read is
    // refused, not limited, and true does not count as 1.
    const Case cases[] = {
        {"500", 500},
        {-5, 0},
        {12.7, 12},
        {-12.7, 0},
        {"abc", nullptr},
        {" 42 ", 42},
        {"-3", 0},
        {"+8", 8},
        {"12.5", nullptr},
        {"1e3", nullptr},
        {"", nullptr},
        {"-", nullptr},
        {true, nullptr},
        {nullptr, nullptr},
        {Json::array(), nullptr},
        {0, 0},
        {1e300, 9000000000000000LL},
        {"99999999999999999999", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // 77 is not the result of any row, so finding it afterwards means that the call stored
        // nothing.
        ASSERT_TRUE(update_settings([](Json& s) { s["daily_word_goal"] = 77; }));
        // Wrapped explicitly, because one of the values is itself an array and call() would take
        // it for the argument list.
        call("set_daily_word_goal", Json::array({c.value}));
        EXPECT_EQ(settings()["daily_word_goal"], c.stored.is_null() ? Json(77) : c.stored);
        EXPECT_EQ(setting_state(settings(), SettingKey::daily_word_goal), SettingState::usable)
            << "whatever is stored, a reader takes it";
    }
}

TEST_F(SettingsApiTest, CategoryIsRememberedOnlyWhenItIsOneOfTheSix) {
    EXPECT_EQ(call("ready")["active_category"], "toolbar");
    // "toolbar" comes last because it is also the default; at that point it has to replace
    // "support" and cannot pass by simply being there.
    for (const char* category : {"theme", "general", "hotkeys", "session", "support", "toolbar"}) {
        call("set_active_settings_category", {category});
        EXPECT_EQ(call("ready")["active_category"], category);
    }
    // A known category other than the default, so that a refused name falling back to "toolbar"
    // would be noticed.
    call("set_active_settings_category", {"general"});
    for (const char* unknown : {"backup", "General", "", "profiles"}) {
        call("set_active_settings_category", {unknown});
        // Read from the file, where the key is settings_active_category; the page's record calls
        // the same value active_category. "General" shows that the match depends on case.
        EXPECT_EQ(settings()["settings_active_category"], "general") << unknown;
    }
}

TEST_F(SettingsApiTest, LanguageRelabelsTheToolbarAndAnswersWithTheNewTexts) {
    const Json answer = call("set_app_language", {"da"});
    EXPECT_EQ(answer["app_language"], "da");
    EXPECT_EQ(answer["texts"]["close"], "Luk");
    // "f8" is the default play and stop key, which is in force because this test stores no other.
    EXPECT_EQ(answer["action_captions"], toolbar_texts("da", "f8")["captions"]);
    EXPECT_EQ(state.app_language.get(), "da");
    EXPECT_EQ(settings()["app_language"], "da");
    // The line is the translated text followed by the key in upper case and brackets.
    const std::string ready_line = translate_text("Ready - mark text to read", "da") + " (F8)";
    // Guards the checks below: if the Danish text were missing and the English came back, they
    // would compare English with English and still pass.
    EXPECT_NE(ready_line, "Ready - mark text to read (F8)") << "built in for Danish";
    EXPECT_TRUE(known_translation("Ready - mark text to read", "da"));
    EXPECT_EQ(state.status_text.get(), ready_line);
    // The last patch must carry both the status and the texts, so the toolbar changes its line and
    // its labels in one message.
    const Json patch = patches_of(toolbar).back();
    EXPECT_EQ(patch["status"], (Json{{"text", ready_line}, {"is_error", false}}));
    EXPECT_EQ(patch["texts"], toolbar_texts("da", "f8"));
    EXPECT_EQ(call("ready")["texts"]["close"], "Luk") << "the page's next ready is Danish too";
}

TEST_F(SettingsApiTest, LinksOpenOnlyWhenTheyAreConfigured) {
    const Json links = {{"website", "https://lirevo.test/"},
                        {"donate", "https://lirevo.test/donate"},
                        {"community", "https://chat.lirevo.test/invite"}};
    services({{"support", links}});
    EXPECT_EQ(call("ready")["support_links"], links);
    // An address must equal a configured one character for character. These near misses differ by
    // a missing final slash, a trailing blank or upper case, and a file address is refused like
    // any other that is not configured.
    for (const char* address :
         {"https://evil.test/", "https://lirevo.test", "https://lirevo.test/donate ", "",
          "file:///etc/passwd", "HTTPS://LIREVO.TEST/"})
        call("open_url", {address});
    EXPECT_TRUE(fake.browser->opened.empty());
    for (const auto& [name, address] : links.items()) call("open_url", {address});
    // The order follows the keys: the JSON object iterates them sorted, but the list shows
    // community's address last.
    EXPECT_EQ(fake.browser->opened,
              (std::vector<std::string>{"https://lirevo.test/", "https://lirevo.test/donate",
                                        "https://chat.lirevo.test/invite"}));

    // Only the configured ones are links; an empty one is none.
    services(
        {{"support", {{"website", "https://lirevo.test/"}, {"donate", ""}, {"community", 3}}}});
    // The number 3 is not a link, so community disappears from the record together with the empty
    // donate.
    EXPECT_EQ(call("ready")["support_links"], (Json{{"website", "https://lirevo.test/"}}));
    // Cleared so that only what is opened after the new configuration counts.
    fake.browser->opened.clear();
    call("open_url", {""});
    EXPECT_TRUE(fake.browser->opened.empty());
}

TEST_F(SettingsApiTest, StartWithTheSystemAddsAndRemovesTheEntry) {
    EXPECT_EQ(call("set_start_with_windows", {true}), true);
    EXPECT_EQ(fake.user_store->login_entries.count(STARTUP_ENTRY_NAME), 1u);
    EXPECT_EQ(call("ready")["start_with_windows"], true);
    // The answer tells whether the change worked, not whether the entry is now there, so removing
    // it also answers true.
    EXPECT_EQ(call("set_start_with_windows", {false}), true);
    EXPECT_EQ(fake.user_store->login_entries.count(STARTUP_ENTRY_NAME), 0u);
    EXPECT_EQ(call("ready")["start_with_windows"], false);
    // From here the fake store fails its operations. The API must turn that into a plain false and
    // still answer the call.
    fake.user_store->fail_all = true;
    EXPECT_EQ(call("set_start_with_windows", {true}), false) << "a failure says so";
}

TEST_F(SettingsApiTest, HotkeysWithoutTheServiceAreRefused) {
    // The two refusals differ: setting a key answers false, while capturing one, which would have
    // a value to give, answers null.
    EXPECT_EQ(call("set_action_hotkey", {"translate", "ctrl+alt+t"}), false);
    EXPECT_EQ(call("capture_hotkey"), nullptr);
}

TEST_F(SettingsApiTest, ProfileAndExamCallsAnswerAsWithoutTheFeature) {
    const std::string before = settings_text();
    // The creating calls answer null and the others false. call() also requires the bridge to
    // accept each of them, so the page gets a normal answer and not an error.
    EXPECT_EQ(call("create_toolbar_profile", {"Work"}), nullptr);
    EXPECT_EQ(call("select_toolbar_profile", {"Work"}), false);
    EXPECT_EQ(call("delete_toolbar_profile", {"Work"}), false);
    EXPECT_EQ(call("set_profile_auto_apps", {"Work", {"gedit"}}), false);
    EXPECT_EQ(call("create_exam_profile"), nullptr);
    EXPECT_EQ(call("set_exam_lock", {"123456"}), false);
    // The same method with a second argument, which the bridge has to accept as well as the short
    // form above.
    EXPECT_EQ(call("set_exam_lock", {"123456", 2}), false);
    EXPECT_EQ(call("unlock_exam_lock", {"123456"}), false);
    EXPECT_EQ(settings_text(), before);
}

// Two windows changing different keys at the same moment keep both changes.
TEST_F(SettingsApiTest, ConcurrentChangesOfDifferentKeysAreAllKept) {
    // Fetched before the thread starts, because api() opens the window and fills api_ on first
    // use, which must not happen on two threads at once.
    ScriptApi& settings_api = api();
    // Saving means reading the whole document, changing one key and writing it back. If two such
    // rounds could overlap, one thread would put back the other's old value. The results are
    // discarded here, and the stored values are judged after the join.
    std::thread goals([&] {
        for (int i = 1; i <= 40; ++i)
            (void)settings_api.dispatch("set_daily_word_goal", Json::array({i}));
    });
    for (int i = 0; i < 40; ++i)
        (void)settings_api.dispatch("set_show_captions", Json::array({i % 2 == 0}));
    goals.join();
    // The last value of each loop must win: the goals end at 40, and the captions end with i = 39,
    // which is odd and so stores false.
    EXPECT_EQ(settings()["daily_word_goal"], 40);
    EXPECT_EQ(settings()["show_captions"], false);
}

// ---- theme gallery ----

TEST_F(SettingsApiTest, GalleryShowsTwoStandaloneThemesAndSixCollections) {
    const Json record = call("ready");
    ASSERT_EQ(record["standalone_themes"].size(), 2u);
    EXPECT_EQ(record["standalone_themes"][0]["id"], "pirate");
    EXPECT_EQ(record["standalone_themes"][1]["id"], "boring");
    EXPECT_EQ(record["standalone_themes"][0]["is_active"], true);
    EXPECT_EQ(record["standalone_themes"][0]["kicker"], "Theme");
    // Comparing the whole list checks the number of collections, their names and their order at
    // once.
    std::vector<std::string> scopes;
    for (const Json& card : record["collections"]) scopes.push_back(card["scope"]);
    EXPECT_EQ(scopes, (std::vector<std::string>{"universe", "elements", "crystal", "arcana",
                                                "abyssal_realms", "art_deco_royale"}));
    const Json& universe = record["collections"][0];
    EXPECT_EQ(universe["name"], "Universe");
    EXPECT_EQ(universe["kicker"], "Collection");
    EXPECT_EQ(universe["is_active"], false);
    // One colour for each of four members; a card shows no more than four, as the Crystal check
    // below spells out.
    EXPECT_EQ(universe["swatches"], (Json{"#4DE0FF", "#7FB069", "#33FF66", "#E8720F"}));
    EXPECT_EQ(record["collections"][2]["swatches"],
              (Json{"#D6284A", "#3A6FEA", "#9B5FE0", "#7FCCFF"}))
        << "the Crystal card shows its first four only";
    // The title is not simply made from the scope, since "elements" would give "Elements".
    EXPECT_EQ(record["collections"][1]["name"], "Elemental");

    // Boring, not active, in its dark look with the accent in force.
    const Json& boring = record["standalone_themes"][1];
    EXPECT_EQ(boring["swatch"]["accent"], "#5AA9E6");
    EXPECT_EQ(boring["is_active"], false);
    // The accent is stored while another theme is active, yet the card of Boring must already
    // preview it. The record has to be fetched again, as the earlier one is a copy.
    ASSERT_TRUE(update_settings([](Json& s) { s["theme_accent"] = "#E6685A"; }));
    EXPECT_EQ(call("ready")["standalone_themes"][1]["swatch"]["accent"], "#E6685A");
    for (const Json& card : record["standalone_themes"]) {
        // These four colours are required on both standalone cards. A missing one reads as the
        // empty text and fails the colour check.
        for (const char* token : {"panel", "bg", "accent", "text_heading"})
            EXPECT_TRUE(is_hex_colour(card["swatch"].value(token, ""))) << card["id"] << token;
        EXPECT_FALSE(card["ambient_fx"].get<std::string>().empty());
    }
}

TEST_F(SettingsApiTest, CollectionThemesListsTheMembersInTableOrder) {
    const Json arcana = call("collection_themes", {"arcana"});
    EXPECT_EQ(arcana["name"], "Arcana");
    ASSERT_EQ(arcana["themes"].size(), 6u);
    EXPECT_EQ(arcana["themes"][0]["id"], "blood_ritual");
    EXPECT_EQ(arcana["themes"][0]["name"], "Blood Ritual");
    // An unknown scope is no error. Its title is made from the scope itself, underscores turned to
    // blanks and each word capitalised, with an empty list of themes.
    const Json unknown = call("collection_themes", {"deep_sea_caves"});
    EXPECT_EQ(unknown["name"], "Deep Sea Caves");
    EXPECT_EQ(unknown["themes"], Json::array());
    EXPECT_EQ(call("collection_themes", {""})["themes"], Json::array());
}

TEST_F(SettingsApiTest, ApplyThemeRepaintsEveryWindowAndAnswersTheNewRecord) {
    // Opened before the theme is applied, because only a window that already exists can be counted
    // as repainted.
    const auto settings_window = window();
    const Json record = call("apply_theme", {"boring", "light"});
    EXPECT_EQ(get_active_theme_id(), "boring");
    EXPECT_EQ(record["active_theme_id"], "boring");
    const Json& detail = record["active_detail"];
    EXPECT_EQ(detail["is_light"], true);
    EXPECT_EQ(detail["supports_light_dark"], true);
    EXPECT_EQ(detail["customizable_accent"], true);
    EXPECT_EQ(detail["accent_presets"].size(), 7u);
    // Exactly one, so a single change must not repaint a window twice, once for the theme and once
    // for the variant.
    EXPECT_EQ(theme_pushes(toolbar), 1);
    EXPECT_EQ(theme_pushes(settings_window), 1);
    EXPECT_EQ(record["standalone_themes"][1]["is_active"], true);

    // A variant the theme lacks is dark; an unknown theme changes nothing.
    EXPECT_EQ(call("apply_theme", {"galaxy", "light"})["active_detail"]["is_light"], false);
    EXPECT_EQ(get_active_variant(), "dark");
    // The answer still names galaxy, the theme applied just before, so an unknown id does not fall
    // back to the default theme.
    EXPECT_EQ(call("apply_theme", {"nonesuch"})["active_theme_id"], "galaxy");
    // The key is absent, not an empty list, for a theme without a pickable accent.
    EXPECT_FALSE(call("apply_theme", {"galaxy"})["active_detail"].contains("accent_presets"));
}

TEST_F(SettingsApiTest, AccentIsStoredInUpperCaseOnlyForAPickableTheme) {
    call("apply_theme", {"boring"});
    const Json record = call("set_accent", {"#e6685a"});
    EXPECT_EQ(settings()["theme_accent"], "#E6685A");
    EXPECT_EQ(record["active_detail"]["current_accent"], "#E6685A");
    // One repaint from apply_theme and one from set_accent.
    EXPECT_EQ(theme_pushes(toolbar), 2);

    call("apply_theme", {"galaxy"});
    // Taken after the switch to Galaxy, so that the switch's own repaint is not counted for the
    // accent.
    const int before = theme_pushes(toolbar);
    call("set_accent", {"#123456"});
    EXPECT_EQ(settings()["theme_accent"], "#E6685A") << "Galaxy has no pickable accent";
    EXPECT_EQ(theme_pushes(toolbar), before + 1) << "but every window is still repainted";
}

TEST_F(SettingsApiTest, LockedExamModeRefusesThemesAccentsAndImports) {
    // Stores something first, so that a settings file exists to compare.
    call("set_show_captions", {true});
    // Fetched before the lock; it is the model for what the refused calls must answer.
    const Json record = call("ready");
    const std::string before = settings_text();
    lock_exam_mode();
    const auto settings_window = window();
    // A file is lined up for the dialog, so an import that got past the lock would go on to read
    // it and answer something other than the lock message.
    settings_window->next_open_choice = std::vector<std::string>{"/nowhere.json"};
    // Counted after the lock and the opening of the window, so only the three refused calls can
    // add patches.
    const int patches_before = static_cast<int>(toolbar->patches().size());
    // A refused call answers the full record as it was, with just the lock flag different.
    Json unchanged = record;
    unchanged["exam_lock_enabled"] = true;
    unchanged.erase("session_stats");
    // The session figures are left out on both sides, so one that moves between two calls cannot
    // spoil the comparison. The record is taken by value, which leaves the caller's untouched.
    auto without_session = [](Json r) {
        r.erase("session_stats");
        return r;
    };
    EXPECT_EQ(without_session(call("apply_theme", {"boring", "light"})), unchanged);
    EXPECT_EQ(without_session(call("set_accent", {"#E6685A"})), unchanged);
    EXPECT_EQ(call("import_settings"), (Json{{"error", "Locked during exam mode"}}));
    EXPECT_EQ(settings_text(), before);
    // Each refusal shows the locked notice on the toolbar, and repaints nothing.
    const auto patches = patches_of(toolbar);
    // ASSERT, so that the loop below runs only over the three expected notices.
    ASSERT_EQ(static_cast<int>(patches.size()) - patches_before, 3);
    for (std::size_t i = static_cast<std::size_t>(patches_before); i < patches.size(); ++i) {
        EXPECT_EQ(patches[i]["status"]["is_error"], true);
        EXPECT_FALSE(patches[i].contains("theme"));
    }
}

// ---- export and import ----

class SettingsBackup : public SettingsApiTest {
  protected:
    // Opens the window once for the whole test. The file dialogs are answered through dialog,
    // which must be the same window whose API call() uses, or a planned choice would never be
    // picked up.
    void SetUp() override {
        SettingsApiTest::SetUp();
        dialog = window();
        (void)api();
    }
    Json read_json(const fs::path& path) { return Json::parse(testing::read_file(path)); }
    // Plans the answer of the open dialog and then imports. The choice is set anew for every
    // import, so no test relies on one lasting longer than a call.
    Json import_from(const fs::path& path) {
        dialog->next_open_choice = std::vector<std::string>{path.string()};
        return call("import_settings");
    }
    std::shared_ptr<fake::FakeWebWindow> dialog;
};

TEST_F(SettingsBackup, ExportLeavesOutThePositionAndWritesNonAsciiAsItIs) {
    ASSERT_TRUE(update_settings([](Json& s) {
        s["toolbar_x"] = 120;
        s["toolbar_y"] = 40;
        s["theme_mixes"] = {{{"name", "Blåbær é"}}};
    }));
    const fs::path target = dir.path() / "backup" / "mine.json";
    // Export does not create missing folders, as a later test shows, so the folder has to be there
    // first.
    fs::create_directories(target.parent_path());
    dialog->next_save_choice = target.string();
    EXPECT_EQ(call("export_settings"), (Json{{"saved_to", target.string()}}));
    const std::string text = testing::read_file(target);
    EXPECT_NE(text.find("Blåbær é"), std::string::npos) << text;
    EXPECT_EQ(text.find("\\u00"), std::string::npos);
    EXPECT_EQ(text.find("toolbar_x"), std::string::npos);
    EXPECT_EQ(text.find("toolbar_y"), std::string::npos);
    // rfind with position 0 only looks at the start, which makes this a test for a prefix.
    EXPECT_EQ(text.rfind("{\n  \"", 0), 0u) << "two-space indent";
    Json expected = settings();
    expected.erase("toolbar_x");
    expected.erase("toolbar_y");
    // Apart from the two position keys, the export must match the stored settings exactly.
    EXPECT_EQ(read_json(target), expected);
    // Nothing but the file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);

    // An existing file is replaced whole.
    testing::write_file(target, std::string(100000, 'x'));
    EXPECT_EQ(call("export_settings")["saved_to"], target.string());
    EXPECT_EQ(read_json(target), expected);
}

TEST_F(SettingsBackup, ExportWithoutAFileFromTheDialogIsCancelled) {
    // No answer and an empty name both count as cancelling; for the open dialog below, so do no
    // answer and an empty list. None of them is reported as an error.
    dialog->next_save_choice = std::nullopt;
    EXPECT_EQ(call("export_settings"), (Json{{"cancelled", true}}));
    dialog->next_save_choice = "";
    EXPECT_EQ(call("export_settings"), (Json{{"cancelled", true}}));
    dialog->next_open_choice = std::nullopt;
    EXPECT_EQ(call("import_settings"), (Json{{"cancelled", true}}));
    dialog->next_open_choice = std::vector<std::string>{};
    EXPECT_EQ(call("import_settings"), (Json{{"cancelled", true}}));
}

TEST_F(SettingsBackup, ExportToAFolderThatCannotBeWrittenSaysWhyAndTouchesNothing) {
    // Root is not held back by permission bits, so the export would succeed and the test would
    // prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    ASSERT_TRUE(update_settings([](Json& s) { s["speed"] = 200; }));
    const std::string before = settings_text();
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    // Readable and searchable but not writable, so no file can be created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    dialog->next_save_choice = (locked / "out.json").string();
    // The answer is kept and the permissions are put back before any check, so the folder is
    // writable again whatever the checks find.
    const Json answer = call("export_settings");
    fs::permissions(locked, fs::perms::owner_all);
    // The expected text comes from the system's own message for the error code, so the test does
    // not depend on its exact wording.
    EXPECT_EQ(answer,
              (Json{{"error", std::error_code(EACCES, std::generic_category()).message()}}));
    EXPECT_TRUE(fs::is_empty(locked));
    EXPECT_EQ(settings_text(), before);
}

TEST_F(SettingsBackup, ExportToAMissingFolderOrAFolderNameFails) {
    ASSERT_TRUE(update_settings([](Json& s) { s["speed"] = 200; }));
    const std::string before = settings_text();
    // Two levels are missing. The export must report that and not create them.
    dialog->next_save_choice = (dir.path() / "no" / "such" / "out.json").string();
    EXPECT_EQ(call("export_settings"),
              (Json{{"error", std::error_code(ENOENT, std::generic_category()).message()}}));
    // A file where the folder should be: the system's own words, and nothing made.
    const fs::path plain = dir.path() / "plain";
    testing::write_file(plain, "x");
    dialog->next_save_choice = (plain / "out.json").string();
    EXPECT_EQ(call("export_settings"),
              (Json{{"error", std::error_code(ENOTDIR, std::generic_category()).message()}}));
    EXPECT_EQ(testing::read_file(plain), "x");
    // The chosen name is the directory itself. Only the presence of an error is required, since
    // its text is not fixed here.
    dialog->next_save_choice = dir.path().string();
    EXPECT_TRUE(call("export_settings").contains("error"));
    EXPECT_TRUE(fs::is_directory(dir.path()));
    EXPECT_EQ(settings_text(), before);
}

TEST_F(SettingsBackup, ImportMergesEveryPortableKeyAndKeepsTheRest) {
    ASSERT_TRUE(update_settings([](Json& s) {
        s["toolbar_x"] = 10;
        s["toolbar_y"] = 20;
        s["speed"] = 210;
    }));
    const Json before = settings();
    const fs::path file = dir.path() / "only_theme.json";
    // The positions in the file differ from the stored 10 and 20, so taking them over by mistake
    // would show.
    testing::write_file(file, R"({"theme": "neon", "toolbar_x": 999, "toolbar_y": 999})");
    EXPECT_EQ(import_from(file), (Json{{"imported", true}}));
    // Starting from the full earlier settings, this also proves that speed, which the file does
    // not mention, is still 210.
    Json expected = before;
    expected["theme"] = "neon";
    EXPECT_EQ(settings(), expected) << "only the theme changed; the position stays";

    // Keys of a newer version, and values of any kind, are taken as they are.
    testing::write_file(file, R"({"speed": "fast", "future_key": [1, {"a": null}]})");
    // Import does not check values against the rules: speed, normally a number, becomes the text
    // "fast". Readers therefore have to cope with any kind, which the last test of the file
    // covers.
    EXPECT_EQ(import_from(file), (Json{{"imported", true}}));
    EXPECT_EQ(settings()["speed"], "fast");
    EXPECT_EQ(settings()["future_key"], Json::parse(R"([1, {"a": null}])"));
    // Left from the first import, since the second file does not name it; an import merges and
    // does not replace.
    EXPECT_EQ(settings()["theme"], "neon");
}

TEST_F(SettingsBackup, ExportThenChangeThenImportBringsEveryKeyBackButThePosition) {
    ASSERT_TRUE(update_settings([](Json& s) {
        s["theme_mixes"] = {{{"name", "Café"}}};
        s["app_language"] = "de";
        s["toolbar_x"] = 5;
    }));
    const Json exported_state = settings();
    // The dialogs name files in UTF-8, non-ASCII names included.
    const fs::path target = dir.path() / fs::path(u8"rundtur-\u00e6\u00e9.json");
    dialog->next_save_choice = target.string();
    ASSERT_EQ(call("export_settings")["saved_to"], target.string());
    ASSERT_TRUE(update_settings([](Json& s) {
        s["app_language"] = "fr";
        // The theme was never set before the export. An import leaves keys alone that the file
        // lacks, so "neon" can only go away if the export wrote the theme in force at the time.
        s["theme"] = "neon";
        s["theme_mixes"] = Json::array();
        s["toolbar_x"] = 600;
    }));
    EXPECT_EQ(import_from(target), (Json{{"imported", true}}));
    Json expected = exported_state;
    // The position keeps the value set after the export, 600, and does not return to 5.
    expected["toolbar_x"] = 600;
    EXPECT_EQ(settings(), expected);
}

TEST_F(SettingsBackup, BadFilesAreRefusedWithTheirReasonAndNothingIsSaved) {
    ASSERT_TRUE(update_settings([](Json& s) { s["speed"] = 190; }));
    const std::string before = settings_text();
    const fs::path folder = dir.path() / "inputs";
    fs::create_directories(folder);
    // Writes the file and returns its path, so each row of the table below creates its own input.
    auto file = [&](const char* name, const std::string& text) {
        testing::write_file(folder / name, text);
        return folder / name;
    };
    const fs::path fifo = folder / "fifo.json";
    // Opening a FIFO in the ordinary way waits for a writer, and none ever comes. An import that
    // did not look at the kind of file would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string deep;
    // The loop runs from 0 up to and including the limit, so the objects are nested exactly one
    // level deeper than allowed.
    for (std::size_t i = 0; i <= SETTINGS_MAX_DEPTH; ++i) deep += "{\"a\":";
    deep += "1";
    for (std::size_t i = 0; i <= SETTINGS_MAX_DEPTH; ++i) deep += "}";
    std::string large = "{\"theme\": \"";
    // The filler alone is as long as the limit, and the 13 characters of JSON around it push the
    // file over. It is otherwise valid, so only its size can be the reason for refusal.
    large += std::string(detail::SETTINGS_IMPORT_MAX_BYTES, 'a');
    large += "\"}";
    struct Case {
        const char* what;
        fs::path path;
        std::string error;  // empty: any error text
    };
    // The table separates files that are proper JSON but not an object, text that is no JSON,
    // wrong encoding, and things that cannot be read as a file. An error text is left open where
    // it comes from the JSON library or the system.
    const Case cases[] = {
        {"an array at the top", file("array.json", "[1, 2]"), "not a valid Lirevo settings file"},
        {"a number at the top", file("number.json", "42"), "not a valid Lirevo settings file"},
        {"a text at the top", file("text.json", "\"x\""), "not a valid Lirevo settings file"},
        {"null at the top", file("null.json", "null"), "not a valid Lirevo settings file"},
        {"not JSON", file("broken.json", "{\"theme\": "), ""},
        {"empty", file("empty.json", ""), ""},
        {"not UTF-8", file("latin1.json", "{\"theme\": \"caf\xE9\"}"),
         "the file is not UTF-8 text"},
        {"over 16 MiB", file("large.json", large), "the file is larger than 16 MiB"},
        {"nested deeper than a settings file may be", file("deep.json", deep),
         "not a valid Lirevo settings file"},
        {"a FIFO", fifo, "not a regular file"},
        {"a folder", folder, "not a regular file"},
        {"a missing file", folder / "missing.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Json answer = import_from(c.path);
        // ASSERT, because the next checks read the error and make no sense without one.
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_TRUE(answer["error"].is_string());
        EXPECT_FALSE(answer["error"].get<std::string>().empty());
        if (!c.error.empty()) {
            EXPECT_EQ(answer["error"], c.error);
        }
        // Checked after every row, so a bad file that did change the settings is named by its own
        // trace.
        EXPECT_EQ(settings_text(), before);
    }
    // The JSON reader's own words for a file that is not JSON.
    EXPECT_NE(import_from(folder / "broken.json")["error"].get<std::string>().find("parse error"),
              std::string::npos);
    // As deep as a settings file may be: taken, and the next start can still read it.
    const std::string shallow = deep.substr(5, deep.size() - 6);
    EXPECT_EQ(import_from(file("shallow.json", shallow)), (Json{{"imported", true}}));
    // The outermost key was merged beside the existing ones, and reading the settings back shows
    // that the saved file is still within the depth a reader accepts.
    EXPECT_TRUE(settings().contains("a"));
    EXPECT_EQ(settings()["speed"], 190);
}

// ---- every reader against values of the wrong kind ----

// A value of another kind than the key's rule asks for.
Json wrong_kind_for(const SettingRule& rule) {
    // There is no default branch, so compilers that check switches over enums can point out a kind
    // added later.
    switch (rule.kind) {
        case SettingKind::whole:
            // A word and not digits, because a text such as "500" is accepted as a number by the
            // daily goal.
            return "twelve";
        case SettingKind::flag:
            return "yes";
        case SettingKind::text:
        case SettingKind::choice:
        case SettingKind::colour:
            return Json::array({1, 2});
        case SettingKind::list:
            // List and record get each other's shape, so code that only checks for some container
            // and not for the right one is caught.
            return Json{{"not", "a list"}};
        case SettingKind::record:
            return Json::array({"not", "a record"});
        case SettingKind::nothing:
            return Json{{"unexpected", true}};
    }
    // Reached only for a value outside the listed kinds; it also gives every path a return value.
    return 7;
}

// The program's core started on a settings file (as an import may leave it) whose every key
// holds a value of the wrong kind; then each window's reads run once: the toolbar's ready, a
// read, every dialog's ready and the settings window's operations. Every call answers and
// the program keeps running.
TEST(SettingsWrongKinds, EveryReaderCopesWithAValueOfTheWrongKindForEveryKey) {
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    Json document = Json::object();
    // Built from the rules themselves, so a setting added to them is covered without a change
    // here.
    for (const SettingRule& rule : setting_rules())
        document[std::string(rule.name)] = wrong_kind_for(rule);
    const fs::path config = fake.paths->settings_dir();
    fs::create_directories(config);
    // Has to be written before run() starts, so that the program meets the bad values from its
    // first read.
    testing::write_file(config / SETTINGS_FILE, document.dump(2));
    // Gives play a text to read, so the speech settings are used as well.
    fake.clipboard->put("A short text to read aloud.");

    testing::FakeClock clock{std::chrono::milliseconds(1)};
    WindowLifecycle lifecycle{fake.platform, clock,
                              [] { return std::make_unique<testing::FakeSynthesizer>(); }};
    lifecycle.dialog_factories =
        dialog_api_factories(fake.platform, [&lifecycle] { return lifecycle.speech(); });
    // Starts at -1, so the 0 expected at the end can only come from run() returning.
    int code = -1;
    // run() has its own thread because it does not return until the program ends, and the test has
    // to act as the page meanwhile.
    std::thread runner(
        [&] { code = lifecycle.run(word_track_toolbar_api_factory(fake.platform)); });
    const auto toolbar = fake.web->wait_for_window("Lirevo");
    ASSERT_TRUE(toolbar);
    // The window can be found before the lifecycle has taken note of it. This waits for that in
    // steps of a millisecond, at most 5000 times, so about five seconds.
    for (int i = 0; i < 5000 && !lifecycle._get_toolbar_window(); ++i)
        std::this_thread::sleep_for(1ms);

    // Only checks that the call was answered without an error; with every setting broken, no
    // particular content is expected. The arguments are JSON text, as a page would send them.
    auto answers = [](const std::shared_ptr<fake::FakeWebWindow>& window, const std::string& method,
                      const std::string& args = "[]") {
        const CallAnswer answer = window->answer(method, args);
        EXPECT_TRUE(answer.ok()) << window->options().title << " " << method << " " << args;
    };
    answers(toolbar, "ready");
    answers(toolbar, "load_voices");
    answers(toolbar, "get_reading_history");
    answers(toolbar, "play");
    // Gives the reading time to get under way, so that stop meets a read in progress.
    std::this_thread::sleep_for(200ms);
    answers(toolbar, "stop");
    // The title cannot be worked out from the method: open_search opens the window called
    // "Dictionary".
    const std::pair<const char*, const char*> dialogs[] = {
        {"open_translate", "Translate"}, {"open_summary", "Summary"},
        {"open_search", "Dictionary"},   {"open_ocr", "OCR"},
        {"open_settings", "Settings"},
    };
    for (const auto& [open, title] : dialogs) {
        SCOPED_TRACE(open);
        answers(toolbar, open);
        const auto window =
            fake.web->wait_for_window(std::string("Lirevo (webview) \xE2\x80\x94 ") + title);
        ASSERT_TRUE(window);
        answers(window, "ready");
        if (std::string(title) == "Settings") {
            // Planned before the calls below, since export_settings asks for it.
            window->next_save_choice = (dir.path() / "export.json").string();
            for (const auto& [method, args] : std::vector<std::pair<std::string, std::string>>{
                     {"get_session_stats", "[]"},
                     {"collection_themes", "[\"arcana\"]"},
                     {"set_accent", "[\"#112233\"]"},
                     {"set_daily_word_goal", "[5]"},
                     {"export_settings", "[]"},
                     {"apply_theme", "[\"boring\", \"light\"]"}})
                answers(window, method, args);
            // An answer alone could also be an error record, so the file itself is checked.
            EXPECT_TRUE(fs::is_regular_file(dir.path() / "export.json"));
        }
    }
    EXPECT_TRUE(toolbar->alive()) << "the program still runs";
    // Shutdown in order: the poll loop is told to stop, then the windows are destroyed so that
    // run() can return, and only then is the thread joined. Joining first would wait for a program
    // that still has its windows.
    lifecycle._poll_stop = true;
    for (auto& window : fake.web->windows()) window->destroy();
    runner.join();
    // The poll thread may not exist. If it does, it gets up to five seconds to finish, as it must
    // not outlive the local objects of this test.
    if (auto poll = lifecycle.poll_thread()) {
        EXPECT_TRUE(poll->wait_for(5s));
    }
    // Read after the join, so the runner's write to code is complete and visible here.
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace lirevo
