// The global hotkeys on the fake platform: combination texts, the action table and what each
// action does, bad stored entries, changes with their fall-back and log lines (through the
// bridge, as the settings page calls them), recording with its time limit, and the mouse
// gesture's timing on a clock of the test's own.

#include "core/shell/hotkeys.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/bridge/script_bridge.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "core/shell/window_manager.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Canonical form puts the modifiers in the order ctrl, alt, shift, windows, then the key, all in
// lower case and each modifier once. Later tests compare table entries and registered combinations
// with texts in this form, so a changed order here changes them too.
TEST(CombinationText, CanonicalFormParsingAndRefusals) {
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    // The long text is tried both as the whole combination and as the key after a valid ctrl,
    // since the second form gets past a check that looks at the first part alone.
    const std::string long_text(10000, 'a');
    // Blanks around a plus sign are dropped but those inside a key name count: " ctrl + alt + f9 "
    // becomes "ctrl+alt+f9", while "page up" stays whole. The function keys are tried at their
    // limits: f24 is accepted, f25 and f0 are not.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"f8", "f8"},
        {"F8", "f8"},
        {"shift+ctrl+p", "ctrl+shift+p"},
        {"Alt+Ctrl+R", "ctrl+alt+r"},
        {" ctrl + alt + f9 ", "ctrl+alt+f9"},
        {"windows+shift+alt+ctrl+x", "ctrl+alt+shift+windows+x"},
        {"ctrl+ctrl+a", "ctrl+a"},
        {"page up", "page up"},
        {"f24", "f24"},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"ctrl+nosuchkey", std::nullopt},
        {"f25", std::nullopt},
        {"f0", std::nullopt},
        {long_text, std::nullopt},
        {"ctrl+" + long_text, std::nullopt},
    };
    // The failure message carries 40 characters of the input at the most, or the 10000-character
    // cases would flood the test output.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(fake.keyboard->normalize_combination(text), expected) << text.substr(0, 40);
    }
}

// The names are compared by position, so adding, removing or moving an action in the table has to
// be matched here.
TEST(HotkeyActions, TableOrderDefaultsAndEffects) {
    const std::vector<std::string> expected = {
        "play_stop", "pause", "dictionary", "translate",      "summarize",
        "ocr",       "write", "settings",   "toggle_toolbar", "next_profile"};
    const HotkeyTable defaults = default_hotkey_table();
    ASSERT_EQ(defaults.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(defaults[i].first, expected[i]);
        // A default exists for the first row alone; the other nine actions start with an empty
        // combination, which means no hotkey.
        EXPECT_EQ(defaults[i].second, i == 0 ? "f8" : "") << expected[i];
        EXPECT_TRUE(is_hotkey_action(expected[i]));
        EXPECT_EQ(hotkey_effect(expected[i]) != nullptr, i != 0)
            << expected[i] << ": play/stop only sets the polling loop's flag";
    }
    // A null effect is ambiguous, as both play_stop and an unknown name give it. is_hotkey_action
    // is what tells the two apart.
    EXPECT_FALSE(is_hotkey_action("bogus"));
    EXPECT_EQ(hotkey_effect("bogus"), nullptr);
}

// Whatever the stored JSON looks like, the result has ten rows in the order of HOTKEY_ACTIONS. A
// value that is not text counts as empty, and the old single key "hotkey" supplies play_stop when
// "hotkeys" is null or not an object.
TEST(ResolveHotkeys, EdgeCasesOfStoredTables) {
    struct Case {
        const char* what;
        Json settings;
        // Actions left out here are expected to be present in the table with an empty combination,
        // not to be missing from it.
        std::map<std::string, std::string> expected;  // the entries that are not empty
    };
    // Two cases show the fall-back in two stages: a null table with "hotkey" set to "f9" gives
    // play_stop f9, while a "hotkey" of 12 is not text, so the default f8 is used.
    const std::vector<Case> cases = {
        {"no settings", Json::object(), {{"play_stop", "f8"}}},
        {"null table, old single key",
         {{"hotkeys", nullptr}, {"hotkey", "f9"}},
         {{"play_stop", "f9"}}},
        {"old key not text", {{"hotkey", 12}}, {{"play_stop", "f8"}}},
        {"table not an object",
         {{"hotkeys", Json::array({"f1"})}, {"hotkey", "f7"}},
         {{"play_stop", "f7"}}},
        {"entries that are not text",
         {{"hotkeys",
           {{"play_stop", "f6"},
            {"pause", 5},
            {"translate", Json::array()},
            {"summarize", {{"k", 1}}},
            {"ocr", true},
            {"settings", "ctrl+s"}}}},
         {{"play_stop", "f6"}, {"settings", "ctrl+s"}}},
        {"ocr missing",
         {{"hotkeys", {{"play_stop", "f8"}, {"translate", "ctrl+t"}}}},
         {{"play_stop", "f8"}, {"translate", "ctrl+t"}}},
    };
    for (const auto& c : cases) {
        const HotkeyTable table = _resolve_hotkeys(c.settings);
        ASSERT_EQ(table.size(), 10u) << c.what;
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].first, HOTKEY_ACTIONS[i]) << c.what;
            // An action the case does not list compares against the empty text, so an entry filled
            // in by mistake fails as surely as a wrong one.
            auto it = c.expected.find(table[i].first);
            EXPECT_EQ(table[i].second, it == c.expected.end() ? "" : it->second)
                << c.what << ": " << table[i].first;
        }
    }
}

// A toolbar whose reading controls count pauses, without read-while-writing yet. Its page
// operation of the same name is not what the hotkey calls.
class PausingToolbar final : public ToolbarControl, private ReadingControls {
  public:
    PausingToolbar(RuntimeState& state, ToolbarGetter getter, WindowManager* manager)
        : ToolbarControl(state, std::move(getter), manager) {
        // This counter would move if the pause hotkey went through the page operation instead of
        // the reading controls; the test expects it to stay at zero.
        expose("pause", [this]() { ++page_pauses; });
    }
    bool track_last_external_window() override { return false; }
    void hotkey_fired() override {}
    // The base is private, so the conversion to ReadingControls works only inside the class. Code
    // outside has to get the pointer through this method.
    ReadingControls* reading_controls() override { return this; }
    std::atomic<int> pauses{0};
    std::atomic<int> page_pauses{0};

  private:
    // Left empty because the play/stop hotkey reaches the tests through the callback given to
    // Hotkeys, not through the reading controls.
    void play_stop() override {}
    void pause() override { ++pauses; }
    bool is_reading() override { return false; }
    void stop_reading() override {}
};

// What the settings page calls.
class SettingsPageApi final : public ScriptApi {
  public:
    // Calls made by name with JSON arguments pass through the bridge's argument conversion before
    // they reach the manager, which is how the tests cover arguments of the wrong type. The
    // manager is bound by plain pointer and must outlive this object.
    explicit SettingsPageApi(WindowManager& manager) : ScriptApi("settings") {
        expose("set_action_hotkey", &WindowManager::set_action_hotkey, &manager);
        expose("capture_hotkey", &WindowManager::capture_hotkey, &manager);
    }
};

// Wires real hotkeys and a real window manager to the fake platform, with settings and log in a
// temporary directory. The member order matters: members are built from top to bottom and
// destroyed in reverse, so the platform, clock and state come before the manager and the hotkeys
// that refer to them.
class HotkeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come first, so that what the rest of the set-up and the tests save or log lands
        // in this test's own directory.
        configure_persistence(dir.path() / "config", nullptr, {});
        WindowOptions options;
        options.title = "Lirevo";
        toolbar_window = fake.web->create_window(options);
        // Each dialog kind gets a factory that only notes the request and returns a null pointer,
        // so a test can see which dialog an action asked for and with which word without building
        // one.
        for (const DialogSpec& row : DIALOG_TABLE) {
            manager.set_dialog_factory(row.kind,
                                       [this, kind = row.kind](const DialogInputs& inputs) {
                                           std::lock_guard lock(mutex);
                                           opened.push_back(kind);
                                           words.push_back(inputs.arguments.initial_word);
                                           return std::shared_ptr<ScriptApi>();
                                       });
        }
        manager.toolbar_api.set(toolbar);
        // The aliasing constructor of shared_ptr: the new pointer refers to the ReadingControls
        // part but shares ownership of the whole toolbar. An ordinary conversion would not
        // compile, since that base is private.
        manager.reading_controls.set(
            std::shared_ptr<ReadingControls>(toolbar, toolbar->reading_controls()));
        manager.hotkeys.set(hotkeys);
    }
    // Detached while all members still exist, because the registered callbacks refer to the state,
    // the manager and the counters of this fixture.
    void TearDown() override { hotkeys->detach(); }

    // Reads the whole file at each call, so lines from earlier steps of the same test are still in
    // it. A test that must look at new lines only has to remember the size beforehand.
    std::string log() const { return testing::read_file(dir.path() / "config" / LOG_FILE); }
    bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex
    // that the dialog factories take.
    std::vector<DialogKind> opened_kinds() {
        std::lock_guard lock(mutex);
        return opened;
    }
    // The marker text separates a missing action from one whose combination is empty; both would
    // otherwise read as "".
    std::string entry(const std::string& action) {
        for (const auto& [a, c] : state.hotkeys.get()) {
            if (a == action) return c;
        }
        return "<absent>";
    }
    // Follows the start-up path: the stored table is resolved into the state first, then
    // registered from there. Registration may rewrite the state's entries, for example
    // "alt+ctrl+t" to "ctrl+alt+t".
    void start_with(const Json& table) {
        state.hotkeys.set(_resolve_hotkeys({{"hotkeys", table}}));
        hotkeys->_register_all_hotkeys(state, manager);
    }
    Json call(const std::string& method, const Json& args) { return page.invoke(method, args); }

    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock;
    RuntimeState state{clock};
    std::shared_ptr<WebWindow> toolbar_window;
    // The getter reads toolbar_window when it is called, not now. It is still null at this point
    // and gets its window in SetUp.
    WindowManager manager{state, [this] { return toolbar_window; }, fake.web};
    std::shared_ptr<PausingToolbar> toolbar = std::make_shared<PausingToolbar>(
        state, [this] { return toolbar_window; }, &manager);
    std::atomic<int> play_stop{0};
    // The play/stop action is a plain callback here, so the test counts its runs without any
    // reading behind it. The fakes are passed by reference and the hotkeys must not be used after
    // they are gone.
    std::shared_ptr<Hotkeys> hotkeys = std::make_shared<Hotkeys>(
        *fake.keyboard, *fake.mouse, *fake.clipboard, clock, [this] { ++play_stop; },
        fake.accessibility, fake.desktop);
    SettingsPageApi page{manager};
    std::mutex mutex;
    std::vector<DialogKind> opened;
    // An empty optional records that a dialog was asked for without a word, which differs from an
    // empty list, where none was asked for at all.
    std::vector<std::optional<std::string>> words;
};

TEST_F(HotkeysTest, EveryActionRunsItsEffectOnRelease) {
    // Two entries are deliberately not canonical, "F7" and "alt+ctrl+t". The fake is later fired
    // with the canonical texts, so the test also shows that registration uses those.
    start_with({{"play_stop", "F7"},
                {"pause", "ctrl+alt+p"},
                {"dictionary", "ctrl+alt+d"},
                {"translate", "alt+ctrl+t"},
                {"summarize", "ctrl+alt+s"},
                {"ocr", "ctrl+alt+o"},
                {"write", "ctrl+alt+w"},
                {"settings", "ctrl+alt+e"},
                {"toggle_toolbar", "ctrl+alt+h"},
                {"next_profile", "ctrl+alt+n"}});
    EXPECT_EQ(fake.keyboard->registered().size(), 10u);
    EXPECT_EQ(entry("translate"), "ctrl+alt+t") << "kept in canonical form";
    EXPECT_EQ(entry("play_stop"), "f7");

    // The return value is the number of hotkeys that fired; exactly one means that no second
    // registration exists for the same keys.
    EXPECT_EQ(fake.keyboard->fire_release("f7"), 1);
    EXPECT_EQ(play_stop.load(), 1);
    fake.keyboard->fire_release("ctrl+alt+p");
    EXPECT_EQ(toolbar->pauses.load(), 1);
    EXPECT_EQ(toolbar->page_pauses.load(), 0) << "the hotkey goes to the reading controls";
    // The order of this list is the order of the dialog kinds expected below, with the dictionary
    // first, so that words.front() belongs to it.
    for (const char* keys : {"ctrl+alt+d", "ctrl+alt+t", "ctrl+alt+s", "ctrl+alt+o", "ctrl+alt+e"})
        fake.keyboard->fire_release(keys);
    EXPECT_EQ(opened_kinds(), (std::vector<DialogKind>{DialogKind::search, DialogKind::translate,
                                                       DialogKind::summary, DialogKind::ocr,
                                                       DialogKind::settings}));
    EXPECT_EQ(words.front(), std::nullopt) << "the dictionary hotkey gives no word";
    // Fired twice, since one press could not tell a toggle from an action that only hides.
    fake.keyboard->fire_release("ctrl+alt+h");
    EXPECT_TRUE(manager.toolbar_hidden());
    fake.keyboard->fire_release("ctrl+alt+h");
    EXPECT_FALSE(manager.toolbar_hidden());

    // Facilities the program does not have yet: logged once, nothing breaks.
    for (int i = 0; i < 2; ++i) {
        fake.keyboard->fire_release("ctrl+alt+w");
        fake.keyboard->fire_release("ctrl+alt+n");
    }
    const std::string text = log();
    for (const char* action : {"write", "next_profile"}) {
        const std::string line = std::string("The ") + action + " hotkey's action is not available";
        // Each of the two actions was fired twice, so a second match after the first would show
        // that the notice is repeated at each press.
        const auto first = text.find(line);
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged once: " << line;
    }
}

// Start-up goes through the table in order and drops what it cannot use. "Ctrl+T" for summarize
// has the same canonical form as translate's "ctrl+t"; translate comes earlier in the table, so it
// keeps the keys.
TEST_F(HotkeysTest, BadStoredEntriesAreSkippedAndTheOthersStillRegistered) {
    start_with({{"play_stop", ""},
                {"pause", "ctrl+nosuchkey"},
                {"dictionary", std::string(10000, 'x')},
                {"translate", "ctrl+t"},
                {"summarize", "Ctrl+T"},
                {"ocr", "   "},
                {"write", 42},
                {"settings", "ctrl+e"}});
    auto registered = fake.keyboard->registered();
    // Sorted so that the comparison depends on which combinations are registered and not on the
    // order in which the keyboard lists them.
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, (std::vector<std::string>{"ctrl+e", "ctrl+t", "f8"}))
        << "an empty play/stop entry is f8";
    EXPECT_EQ(hotkeys->in_force("translate"), "ctrl+t");
    EXPECT_EQ(hotkeys->in_force("summarize"), std::nullopt) << "the later duplicate has none";
    // Both the messages for a changed hotkey and those for a cleared one begin with this text, so
    // its absence shows that start-up does not report itself as a change.
    EXPECT_EQ(log().find("Hotkey for"), std::string::npos) << "skipped silently: " << log();
    fake.keyboard->fire_release("ctrl+t");
    EXPECT_EQ(opened_kinds(), std::vector<DialogKind>{DialogKind::translate});

    // A combination the keyboard refuses at start-up.
    Hotkeys other(*fake.keyboard, *fake.mouse, *fake.clipboard, clock, [] {});
    fake.keyboard->refuse["ctrl+q"] = "held by another program";
    state.hotkeys.set(_resolve_hotkeys({{"hotkeys", {{"ocr", "ctrl+q"}, {"pause", "ctrl+w"}}}}));
    other._register_all_hotkeys(state, manager);
    // The refusal of one combination must not end the loop: pause, registered from the same table,
    // still gets its keys.
    EXPECT_EQ(other.in_force("ocr"), std::nullopt);
    EXPECT_EQ(other.in_force("pause"), "ctrl+w");
}

// Reading always has a key: a stored play/stop combination that cannot be registered gives
// f8 for the run, with one line in the log, and the stored entry is left as the user wrote it.
TEST_F(HotkeysTest, AnUnusablePlayStopHotkeyFallsBackToF8AndSaysSo) {
    struct Case {
        const char* what;
        std::string stored;
        const char* refused;  // a combination the keyboard refuses, or null
        const char* log_line;
    } cases[] = {
        {"a text that cannot be parsed", "ctrl+nosuchkey", nullptr,
         "ERROR: Play/stop hotkey ctrl+nosuchkey cannot be used (cannot parse the key "
         "combination); using f8\n"},
        {"a combination the keyboard refuses", "ctrl+q", "ctrl+q",
         "ERROR: Play/stop hotkey ctrl+q cannot be used (held by another program); using f8\n"},
        {"a very long text", std::string(10000, 'x'), nullptr, "; using f8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Refusals stay in the fake until removed, so one left by an earlier case could give the
        // next case the wrong reason in its log line.
        fake.keyboard->refuse.clear();
        if (c.refused) fake.keyboard->refuse[c.refused] = "held by another program";
        Hotkeys fresh(*fake.keyboard, *fake.mouse, *fake.clipboard, clock, [this] { ++play_stop; });
        state.hotkeys.set(_resolve_hotkeys({{"hotkeys", {{"play_stop", c.stored}}}}));
        // The log grows over the cases, and each case writes a similar line. Only the part after
        // this size is examined, or an earlier case's line could satisfy the check.
        const std::size_t log_before = log().size();
        fresh._register_all_hotkeys(state, manager);
        EXPECT_EQ(fresh.in_force("play_stop"), "f8");
        // Having f8 registered is not enough: the state's entry must be replaced in memory as
        // well, or the two would disagree about the key in use.
        EXPECT_EQ(state.hotkey(), "f8") << "the polling loop's key check uses it too";
        const int before = play_stop.load();
        fake.keyboard->fire_release("f8");
        EXPECT_EQ(play_stop.load(), before + 1);
        const std::string added = log().substr(log_before);
        EXPECT_NE(added.find(c.log_line), std::string::npos) << added;
        // Searching again from just after the first match proves that there is a single line for
        // the case.
        const auto first = added.find("Play/stop hotkey");
        EXPECT_EQ(added.find("Play/stop hotkey", first + 1), std::string::npos)
            << "once: " << added;
        // With the stored text of 10000 characters the line can stay under this limit only if the
        // text was shortened before logging.
        EXPECT_LT(added.size(), 400u) << "the text is cut in the log";
        // Gives f8 back to the keyboard. The next case registers it anew and expects one press to
        // run play/stop exactly once.
        fresh.detach();
    }
    // Nothing was written: the stored entry stays for the next start.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / SETTINGS_FILE));

    // f8 itself refused: no key, said once, nothing else breaks.
    fake.keyboard->refuse.clear();
    // Both the stored combination and its replacement are refused, which leaves nothing to fall
    // back to. Play/stop then has no combination in force, while pause is registered as usual.
    fake.keyboard->refuse["ctrl+q"] = "held by another program";
    fake.keyboard->refuse["f8"] = "held by another program";
    Hotkeys none(*fake.keyboard, *fake.mouse, *fake.clipboard, clock, [] {});
    state.hotkeys.set(
        _resolve_hotkeys({{"hotkeys", {{"play_stop", "ctrl+q"}, {"pause", "ctrl+w"}}}}));
    none._register_all_hotkeys(state, manager);
    EXPECT_EQ(none.in_force("play_stop"), std::nullopt);
    EXPECT_EQ(none.in_force("pause"), "ctrl+w");
    EXPECT_NE(log().find("using f8, which cannot be used either"), std::string::npos);
    none.detach();
}

TEST_F(HotkeysTest, ChangesThroughTheBridgeFallBackToTheOldHotkey) {
    start_with({{"play_stop", "f8"}, {"translate", "ctrl+t"}, {"pause", "ctrl+p"}});
    fake.keyboard->refuse["ctrl+y"] = "held by another program";
    // The steps run in order on the same table, so each starts from what the earlier ones left.
    // Moving or removing one can change what the following ones should expect.
    struct Step {
        const char* what;
        Json args;
        // Three answers are possible: true when the change was made, false when the manager turned
        // it down, and null when the bridge did not accept the arguments and the manager was not
        // called.
        Json answer;
        const char* log_line;  // expected in the log, or null
        // For a refused change to an unknown action there is no entry to look at, so that step
        // checks translate instead, as a witness that the table was left alone.
        const char* action;    // whose entry and hotkey in force are checked
        const char* entry;     // its table entry and saved value afterwards
    };
    // Follow ctrl+p through the steps: translate cannot have it while pause does, pause is then
    // cleared, and summarize may take it afterwards. Translate moves once, to ctrl+shift+t, and
    // has to keep that through each failed change.
    const std::vector<Step> steps = {
        {"a new combination, in any case and spacing",
         {"translate", "  Ctrl+Shift+T "},
         true,
         "INFO: Hotkey for translate changed to: ctrl+shift+t",
         "translate",
         "ctrl+shift+t"},
        {"a text that cannot be parsed",
         {"translate", "ctrl+nosuchkey"},
         false,
         "ERROR: Failed to set translate hotkey to ctrl+nosuchkey: cannot parse the key "
         "combination",
         "translate",
         "ctrl+shift+t"},
        {"a combination the keyboard refuses",
         {"translate", "ctrl+y"},
         false,
         "ERROR: Failed to set translate hotkey to ctrl+y: held by another program",
         "translate",
         "ctrl+shift+t"},
        {"the hotkey of another action",
         {"translate", "ctrl+p"},
         false,
         "ERROR: Failed to set translate hotkey to ctrl+p: it is already the hotkey of pause",
         "translate",
         "ctrl+shift+t"},
        {"10 000 characters",
         {"translate", std::string(10000, 'k')},
         false,
         "ERROR: Failed to set translate hotkey to kkkk",
         "translate",
         "ctrl+shift+t"},
        {"cleared", {"pause", nullptr}, true, "INFO: Hotkey for pause cleared", "pause", ""},
        {"cleared by an empty text", {"ocr", ""}, true, "INFO: Hotkey for ocr cleared", "ocr", ""},
        {"play/stop never goes without",
         {"play_stop", " "},
         true,
         "INFO: Hotkey for play_stop changed to: f8",
         "play_stop",
         "f8"},
        {"the keys pause had before",
         {"summarize", "ctrl+p"},
         true,
         "INFO: Hotkey for summarize changed to: ctrl+p",
         "summarize",
         "ctrl+p"},
        {"not an action",
         {"bogus", "ctrl+b"},
         false,
         "Failed to set bogus hotkey",
         "translate",
         "ctrl+shift+t"},
        {"not text: the bridge refuses it",
         {"translate", 5},
         nullptr,
         nullptr,
         "translate",
         "ctrl+shift+t"},
        {"a list: refused too",
         {"translate", Json::array({"ctrl+x"})},
         nullptr,
         nullptr,
         "translate",
         "ctrl+shift+t"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(call("set_action_hotkey", step.args), step.answer) << step.what;
        if (step.log_line) {
            EXPECT_TRUE(logged(step.log_line)) << step.what << "\n" << log();
        }
        EXPECT_EQ(entry(step.action), step.entry) << step.what;
        // The settings are read back from the file after each step, so the state in memory, the
        // saved table and the registered hotkey are checked against the same expected entry.
        const Json saved = load_settings();
        if (saved.contains("hotkeys")) {
            // The default marker makes a missing action fail here; with an empty default, a
            // cleared entry and a lost one would look alike.
            EXPECT_EQ(saved["hotkeys"].value(step.action, std::string("<absent>")), step.entry)
                << step.what;
            EXPECT_EQ(saved["hotkeys"].size(), 10u) << "the whole table is saved";
        }
        const std::string entry_text = step.entry;
        // An empty entry in the table corresponds to no hotkey in force, not to a registered empty
        // combination.
        EXPECT_EQ(hotkeys->in_force(step.action),
                  entry_text.empty() ? std::nullopt : std::optional<std::string>(entry_text))
            << step.what;
    }
    // The step with 10000 letters k logs its failure, but a run of 200 of them must not appear, so
    // the text is cut to fewer than that.
    EXPECT_EQ(log().find(std::string(200, 'k')), std::string::npos) << "long texts are shortened";
    // The refused changes left the old translate hotkey working, the cleared one is gone.
    fake.keyboard->fire_release("ctrl+shift+t");
    EXPECT_EQ(opened_kinds(), std::vector<DialogKind>{DialogKind::translate});
    // Zero hotkeys fire, which shows that a successful change gives up the old combination as well
    // as registering the new one.
    EXPECT_EQ(fake.keyboard->fire_release("ctrl+t"), 0);
    fake.keyboard->fire_release("ctrl+p");
    EXPECT_EQ(toolbar->pauses.load(), 0) << "ctrl+p is summarize's now";
    EXPECT_EQ(opened_kinds().back(), DialogKind::summary);
    EXPECT_EQ(state.hotkey(), "f8");

    // Without the hotkeys (before start-up) every change is refused.
    WindowManager bare(state, [] { return std::shared_ptr<WebWindow>(); });
    EXPECT_FALSE(bare.set_action_hotkey("translate", "ctrl+r"));
    EXPECT_EQ(bare.capture_hotkey(), std::nullopt);
}

// The switch that keeps the hotkeys' keys from the other applications: saved as a member of
// its own after those the file already has (their order kept), and in force at once.
TEST_F(HotkeysTest, TheExclusiveSwitchIsSavedAndReachesTheKeyboardAtOnce) {
    start_with({{"play_stop", "f8"}});
    Json before = default_settings();
    // A value other than the switch is given a number of its own, so that a save which rewrote the
    // defaults would be noticed.
    before["volume"] = 40;
    ASSERT_TRUE(save_settings(before));
    std::vector<std::string> order;
    for (const auto& [key, value] : before.items()) order.push_back(key);
    order.push_back("exclusive_hotkeys");
    // The first pass adds the member and the later ones overwrite it, so the expected order also
    // shows that it is neither moved nor doubled. Ending on true matters for the last check of the
    // test.
    for (const bool exclusive : {true, false, true}) {
        manager.set_exclusive_hotkeys(exclusive);
        EXPECT_EQ(fake.keyboard->hotkeys_exclusive(), exclusive);
        const Json saved = load_settings();
        std::vector<std::string> keys;
        for (const auto& [key, value] : saved.items()) keys.push_back(key);
        EXPECT_EQ(keys, order) << exclusive;
        EXPECT_EQ(saved["exclusive_hotkeys"], exclusive);
        EXPECT_EQ(saved["volume"], 40);
    }
    // The hotkeys keep firing either way.
    EXPECT_EQ(fake.keyboard->fire_release("f8"), 1);
    EXPECT_EQ(play_stop.load(), 1);

    // Before start-up there are no hotkeys to change: the switch is only saved.
    WindowManager bare(state, [] { return std::shared_ptr<WebWindow>(); });
    // The keyboard was left exclusive by the loop. The file now says false while the keyboard
    // still says true, which shows that this manager changed nothing but the file.
    bare.set_exclusive_hotkeys(false);
    EXPECT_EQ(load_settings()["exclusive_hotkeys"], false);
    EXPECT_TRUE(fake.keyboard->hotkeys_exclusive());
}

// Recording ends at the first release, and the result is composed of the keys pressed until then
// in canonical order. In the third case the release of shift ends it, with shift, ctrl and a
// repeated p giving "ctrl+shift+p".
TEST_F(HotkeysTest, RecordingComposesTheHeldKeys) {
    struct Case {
        const char* what;
        std::vector<KeyEvent> events;
        std::optional<std::string> expected;
    };
    // Two cases do not compose the held keys: a lone release of f8 gives the released key itself,
    // and a key name the keyboard cannot parse is returned alone, without the ctrl that was held.
    const std::vector<Case> cases = {
        {"ctrl and alt held, f9 pressed and released",
         {{"ctrl", true}, {"alt", true}, {"f9", true}, {"f9", false}},
         "ctrl+alt+f9"},
        {"a alone", {{"a", true}, {"a", false}}, "a"},
        {"modifiers in the wrong order, a repeat",
         {{"shift", true}, {"ctrl", true}, {"p", true}, {"p", true}, {"shift", false}},
         "ctrl+shift+p"},
        {"only a release (of a key held before)", {{"f8", false}}, "f8"},
        {"a name that cannot be composed",
         {{"ctrl", true}, {"mystery", true}, {"mystery", false}},
         "mystery"},
        {"esc, which the page treats as cancelled", {{"esc", true}, {"esc", false}}, "esc"},
    };
    // Translate is given the same keys that the first case records. If hotkeys still fired during
    // a recording, its dialog would show up in the check at the end.
    start_with({{"play_stop", "f8"}, {"translate", "ctrl+alt+f9"}});
    for (const auto& c : cases) {
        // The events are queued before the call because the call waits for a release; each list
        // holds one, so no case has to run into the time limit.
        fake.keyboard->queue_recorded(c.events);
        // A recording without a result reaches the page as JSON null, hence the empty Json for a
        // missing expected value.
        EXPECT_EQ(call("capture_hotkey", Json::array()), c.expected ? Json(*c.expected) : Json())
            << c.what;
        EXPECT_FALSE(fake.keyboard->recording_active()) << c.what << ": the hook is removed";
    }
    EXPECT_EQ(entry("translate"), "ctrl+alt+f9") << "recording changes nothing";
    EXPECT_TRUE(opened_kinds().empty());
}

TEST_F(HotkeysTest, RecordingEndsAfterEightSecondsWithoutARelease) {
    ASSERT_TRUE(hotkeys->_add_action_hotkey("play_stop", "f8", manager));
    // A press without a release: the recording has something to work with but no reason to end, so
    // only the time limit can finish it.
    fake.keyboard->queue_recorded({{"ctrl", true}});
    // Runs on a second thread because the call blocks until the limit, and this thread has to move
    // the clock meanwhile.
    auto result =
        std::async(std::launch::async, [&] { return hotkeys->_capture_hotkey(state, manager); });
    // Waits in real time, up to 500 turns of 1 ms, until the recording has begun. Moving the
    // test's clock earlier would not count towards its limit, and the later checks would be off.
    for (int i = 0; i < 500 && !fake.keyboard->recording_active(); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(fake.keyboard->recording_active());
    EXPECT_EQ(fake.keyboard->fire_release("f8"), 0) << "while recording no hotkey fires";
    clock.advance(7900ms);
    // The 200 ms are real time, giving the other thread a chance to return too early. The limit
    // itself runs on the test's clock, which stands at 7.9 s here and at 8.05 s after the next
    // step, just past eight.
    EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout) << "7.9 s: still waiting";
    clock.advance(150ms);
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), std::nullopt);
    EXPECT_FALSE(fake.keyboard->recording_active()) << "typing works again at once";
    EXPECT_EQ(fake.keyboard->fire_release("f8"), 1) << "and the hotkeys too";

    // When the hook cannot be installed the call returns without a value instead of waiting for
    // the time limit; nothing here moves the clock.
    fake.keyboard->fail_recording = true;
    EXPECT_EQ(hotkeys->_capture_hotkey(state, manager), std::nullopt);
    EXPECT_TRUE(logged("Could not record a hotkey")) << log();
}

// The gesture's clicks on the fake mouse, at times on the test's clock.
class GestureTest : public HotkeysTest {
  protected:
    // The base set-up goes first, as it prepares the log and the dialogs the gesture uses. The
    // callback notes when the copy keys went out and which they were; a test may replace it with
    // its own.
    void SetUp() override {
        HotkeysTest::SetUp();
        hotkeys->_register_mouse_hotkey(manager);
        fake.keyboard->on_keys_sent = [this](const std::vector<KeyEvent>& events) {
            sent_at.push_back(clock.monotonic());
            batches.push_back(events);
        };
    }
    // Clicks at the given times (after the start), with the pointer at `at` when given.
    void click_at(const std::vector<std::chrono::milliseconds>& times,
                  std::optional<ScreenPoint> at = std::nullopt) {
        // Times count from this moment. Handling a click can itself move the clock, as the wait
        // before the copy does, so the clock is advanced only if it has not reached the next
        // click's time. A click whose time has already passed is made at once.
        const auto start = clock.monotonic();
        for (auto t : times) {
            const auto now = clock.monotonic() - start;
            if (t > now) clock.advance(t - now);
            fake.mouse->click(at);
        }
    }
    std::vector<std::chrono::steady_clock::time_point> sent_at;
    std::vector<std::vector<KeyEvent>> batches;
};

TEST_F(GestureTest, TimingOfTheDoubleClickAndTheCopy) {
    using ms = std::chrono::milliseconds;
    struct Copy {
        // Counted from the moment the copy keys were sent, not from the clicks, because the wait
        // before sending lies between them.
        ms after;  // after the copy keys
        std::optional<std::string> text;
    };
    struct Case {
        const char* what;
        const char* held;
        std::vector<ms> clicks;
        std::vector<Copy> copies;  // what reaches the clipboard, in order
        // Empty when no search is expected. An entry is the word the search dialog should open
        // with.
        std::vector<std::optional<std::string>> searched;
        int copy_batches;
    };
    // Two limits are tested. The gap between clicks must be under 0.4 s: 390 ms counts and 400 ms
    // does not. The wait for the clipboard accepts a copy 380 ms after the keys but not one at 450
    // ms, though the keys were sent in both. Of the text copied, the first run without white space
    // is taken, so "  word, more" gives "word,".
    const std::vector<Case> cases = {
        {"a double click on a word",
         "ctrl+shift",
         {ms(0), ms(300)},
         {{ms(10), "hello world"}},
         {"hello"},
         1},
        {"the word keeps its comma",
         "ctrl+shift",
         {ms(0), ms(100)},
         {{ms(10), "  word, more"}},
         {"word,"},
         1},
        {"0.5 s apart", "ctrl+shift", {ms(0), ms(500)}, {{ms(10), "x"}}, {}, 0},
        {"exactly 0.4 s apart", "ctrl+shift", {ms(0), ms(400)}, {{ms(10), "x"}}, {}, 0},
        {"0.39 s apart", "ctrl+shift", {ms(0), ms(390)}, {{ms(10), "near"}}, {"near"}, 1},
        {"without the modifiers", "", {ms(0), ms(100)}, {{ms(10), "x"}}, {}, 0},
        {"ctrl alone", "ctrl", {ms(0), ms(100)}, {{ms(10), "x"}}, {}, 0},
        {"three clicks: the third starts a new pair",
         "ctrl+shift",
         {ms(0), ms(100), ms(200)},
         {{ms(10), "one"}},
         {"one"},
         1},
        {"the program's own copy, then the word",
         "ctrl+shift",
         {ms(0), ms(100)},
         {{ms(10), "__NJQTXH_ZRBX_HLTGX__own"}, {ms(60), "real"}},
         {"real"},
         1},
        {"white space, then the word",
         "ctrl+shift",
         {ms(0), ms(100)},
         {{ms(10), " \n\t"}, {ms(40), std::nullopt}, {ms(80), "late"}},
         {"late"},
         1},
        {"the copy just within the wait",
         "ctrl+shift",
         {ms(0), ms(100)},
         {{ms(380), "edge"}},
         {"edge"},
         1},
        {"the copy after the wait", "ctrl+shift", {ms(0), ms(100)}, {{ms(450), "late"}}, {}, 1},
        {"nothing copied", "ctrl+shift", {ms(0), ms(100)}, {}, {}, 1},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            words.clear();
            opened.clear();
        }
        batches.clear();
        sent_at.clear();
        // Replaces the keys held for the previous case, which lets the cases with no modifiers or
        // with ctrl alone follow those with both.
        fake.keyboard->hold(c.held);
        // The clipboard moves as the application copies, as the clock passes the copy's time.
        std::vector<Copy> pending = c.copies;
        // Stays empty until the copy keys have gone out, so no text can reach the clipboard before
        // them.
        std::optional<std::chrono::steady_clock::time_point> copy_keys;
        // Called when the code under test sleeps on the clock, which puts the clipboard change
        // inside its wait, where a real application's answer would come. Changing the clipboard
        // after the clicks would be too late.
        clock.on_sleep = [&](std::chrono::nanoseconds) {
            if (!copy_keys && !sent_at.empty()) copy_keys = sent_at.back();
            // A loop and not a single test, since one sleep may pass the times of several copies;
            // they are put in their listed order, so the latest one due is what remains.
            while (copy_keys && !pending.empty() &&
                   clock.monotonic() >= *copy_keys + pending.front().after) {
                fake.clipboard->put(pending.front().text);
                pending.erase(pending.begin());
            }
        };
        click_at(c.clicks);
        // The callback refers to pending and copy_keys, which end with this turn of the loop, so
        // it is removed before they do.
        clock.set_on_sleep(nullptr);
        EXPECT_EQ(int(batches.size()), c.copy_batches) << c.what;
        for (const auto& batch : batches) {
            // Ctrl and Shift are physically held during the gesture. Shift is let go for the copy,
            // so that the application sees Ctrl+C and not Ctrl+Shift+C, and pressed again
            // afterwards to match the key the user still holds down.
            ASSERT_EQ(batch.size(), 4u) << c.what;
            EXPECT_EQ(batch[0].name, "shift");
            EXPECT_FALSE(batch[0].pressed);
            EXPECT_EQ(batch[1].name, "c");
            EXPECT_TRUE(batch[1].pressed);
            EXPECT_EQ(batch[2].name, "c");
            EXPECT_FALSE(batch[2].pressed);
            EXPECT_EQ(batch[3].name, "shift");
            EXPECT_TRUE(batch[3].pressed);
        }
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(words, c.searched) << c.what;
        }
        // The next case starts a fresh pair.
        clock.advance(1s);
    }
    fake.keyboard->release_all();
}

// The word the double-click selected is taken where the application in front holds it apart
// from the clipboard, with no key sent; a terminal never gets the copy keys.
TEST_F(GestureTest, TheMarkedWordFirstAndNoCopyKeysIntoATerminal) {
    const WindowHandle front = fake.desktop->add_window("front");
    const WindowHandle other = fake.desktop->add_window("other");
    // The window in front decides both whose marked text may be used and whether the copy keys may
    // be sent, so it is fixed for all the cases.
    fake.desktop->set_foreground(front);
    struct Case {
        const char* what;
        const char* window_class;
        // The windows that own the marked text. The word is used only if the window in front is
        // among them.
        std::vector<WindowHandle> holders;  // of the marked text
        std::optional<std::string> marked;
        std::vector<std::optional<std::string>> searched;
        int copy_batches;
    };
    // The marked text is tried first and gives its first word, so "lighthouse at" searches
    // "lighthouse". Without usable marked text an editor gets the copy keys, while a terminal gets
    // nothing and no search follows. The terminal classes are written as both "XTerm" and "xterm",
    // so letter case does not matter.
    const std::vector<Case> cases = {
        {"the editor in front holds the word",
         "gedit",
         {front},
         "lighthouse at",
         {"lighthouse"},
         0},
        {"a terminal holds the word", "XTerm", {front}, "make all", {"make"}, 0},
        {"a terminal with nothing marked", "xterm", {}, std::nullopt, {}, 0},
        {"a terminal with only white space marked", "kitty", {front}, "  ", {}, 0},
        {"nothing held: the word is copied", "gedit", {}, std::nullopt, {"copied"}, 1},
        {"another application's marked text is not taken",
         "gedit",
         {other},
         "elsewhere",
         {"copied"},
         1},
    };
    fake.keyboard->hold("ctrl+shift");
    // Replaces the fixture's callback and answers the copy keys at once. A search for "copied"
    // therefore shows that the word came by way of the clipboard.
    fake.keyboard->on_keys_sent = [&](const std::vector<KeyEvent>& events) {
        batches.push_back(events);
        fake.clipboard->put("copied word");
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            words.clear();
        }
        batches.clear();
        fake.desktop->set_class_names(front, {c.window_class});
        fake.clipboard->mark(c.holders, c.marked);
        // The gap of 200 ms is well inside the limit for a double click, so each case differs only
        // in where the text comes from.
        click_at({0ms, 200ms});
        EXPECT_EQ(int(batches.size()), c.copy_batches) << c.what;
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(words, c.searched) << c.what;
        }
        clock.advance(1s);
    }
    fake.keyboard->release_all();
}

TEST_F(GestureTest, TheCopyWaitsForTheSelectionAndTheClipboardKeepsTheWord) {
    fake.keyboard->hold("ctrl+shift");
    const auto start = clock.monotonic();
    fake.keyboard->on_keys_sent = [&](const std::vector<KeyEvent>&) {
        sent_at.push_back(clock.monotonic());
        fake.clipboard->put("chosen");
    };
    click_at({0ms, 200ms});
    ASSERT_EQ(sent_at.size(), 1u);
    // The second click is at 200 ms and the copy keys follow 150 ms later, which makes 350 ms. The
    // pause gives the application time to finish selecting before it is asked to copy.
    EXPECT_EQ(sent_at[0] - start, 350ms) << "0.15 s after the second click";
    EXPECT_EQ(fake.clipboard->text(), "chosen") << "the clipboard is not cleared";
    EXPECT_EQ(opened_kinds(), std::vector<DialogKind>{DialogKind::search});

    // A failed copy is logged and the gesture stays.
    fake.keyboard->fail_send = true;
    // Moves the clock well past the double-click limit, so that the next click begins a new pair
    // and does not join the one before.
    clock.advance(1s);
    click_at({0ms, 100ms});
    EXPECT_TRUE(logged("ERROR: Mouse hotkey error: the copy keys could not be sent")) << log();
    fake.keyboard->fail_send = false;
    clock.advance(1s);
    click_at({0ms, 100ms});
    // One send from the first gesture and one from this last; the failed attempt between them did
    // not reach the callback.
    EXPECT_EQ(sent_at.size(), 2u) << "still installed";
    EXPECT_TRUE(logged("INFO: Mouse hotkey registered"));
    fake.keyboard->release_all();
}

// With Shift held, a double-click extends the selection from the caret: what it selects (and
// a copy gives) is not the word clicked. The word under the pointer comes from the accessible
// text where there is one; the copy is made only where there is none.
TEST_F(GestureTest, TheWordUnderThePointerComesFromTheAccessibleText) {
    using ms = std::chrono::milliseconds;
    // Each rectangle is left, top, width and height, so the first covers x from 100 to 180 and y
    // from 100 to 120. The point (180, 120) is its far corner and still counts as inside.
    const std::vector<std::pair<Rect, std::string>> accessible = {
        {{100, 100, 80, 20}, "lighthouse"},
        {{190, 100, 60, 20}, "visitors \n"},
        {{260, 100, 30, 20}, " \t"},
    };
    struct Case {
        const char* what;
        const char* held;
        std::optional<ScreenPoint> at;
        std::optional<std::string> searched;
        bool copied;  // whether the copy keys went to the application
    };
    // The accessible words and the copied text are chosen to differ: a search for "The" can come
    // only from the copy, one for "lighthouse" or "visitors" only from the word under the pointer.
    // White space around an accessible word is removed, and a word of white space alone counts as
    // none.
    const std::vector<Case> cases = {
        {"a word of the accessible text", "ctrl+shift", ScreenPoint{120, 110}, "lighthouse", false},
        {"on the word's edge", "ctrl+shift", ScreenPoint{180, 120}, "lighthouse", false},
        {"the application's word with the white space after it", "ctrl+shift",
         ScreenPoint{200, 105}, "visitors", false},
        {"only white space there: the copy", "ctrl+shift", ScreenPoint{270, 110}, "The", true},
        {"no accessible text there: the copy", "ctrl+shift", ScreenPoint{500, 500}, "The", true},
        {"no position: the copy", "ctrl+shift", std::nullopt, "The", true},
        {"without the modifiers nothing", "ctrl", ScreenPoint{120, 110}, std::nullopt, false},
    };
    fake.accessibility->set_words(accessible);
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            words.clear();
        }
        batches.clear();
        fake.keyboard->hold(c.held);
        // What the copy gives: the selection Shift extended from the caret.
        fake.keyboard->on_keys_sent = [this](const std::vector<KeyEvent>& events) {
            batches.push_back(events);
            fake.clipboard->put("The visitors walked up to the lighth");
        };
        // The fake keeps the points from all the cases, so the number asked in this one is found
        // by difference.
        const std::size_t asked_before = fake.accessibility->points_asked().size();
        const auto start = clock.monotonic();
        click_at({ms(0), ms(100)}, c.at);
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(words, c.searched ? std::vector<std::optional<std::string>>{c.searched}
                                        : std::vector<std::optional<std::string>>{})
                << c.what;
        }
        EXPECT_EQ(batches.size(), c.copied ? 1u : 0u) << c.what;
        const auto asked = fake.accessibility->points_asked();
        // The accessible text is asked once for each completed gesture and not for each click.
        // Without a position, or with Shift missing, it is not asked at all.
        const bool asks = c.at && std::string(c.held) == "ctrl+shift";
        ASSERT_EQ(asked.size(), asked_before + (asks ? 1 : 0)) << c.what << ": the second click";
        if (asks) {
            EXPECT_EQ(asked.back(), *c.at) << c.what;
        }
        if (c.searched && !c.copied) {
            // The clock stands exactly at the second click. Going by way of the copy would have
            // added at least the 0.15 s wait for the selection.
            EXPECT_EQ(clock.monotonic() - start, ms(100))
                << c.what << ": looked up at once, without the wait for a selection";
        }
        clock.advance(1s);
    }
    fake.keyboard->release_all();
}

// Built on the plain fixture because the gesture's own fixture registers the mouse hook in its
// set-up, before a failure could be arranged. The failure ends in a log line and the call returns
// normally.
TEST_F(HotkeysTest, AMouseWithoutHookGoesOnWithoutTheGesture) {
    fake.mouse->fail_install = true;
    hotkeys->_register_mouse_hotkey(manager);
    EXPECT_TRUE(logged("ERROR: Failed to register mouse hotkey: no mouse hook")) << log();
}

}  // namespace
}  // namespace lirevo
