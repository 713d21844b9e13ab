/*
 * Checks the toolbar program from start-up to shutdown on fake devices. The first tests take
 * single pieces by themselves: choosing a saved position, building the hotkey table and counting a
 * key press that two observers may both see. The others run the whole lifecycle in a runner
 * thread, wait for the toolbar window, then act as page, user or system through the fakes and look
 * at the window, the state, the log and the settings file. A separate polling thread works
 * alongside, so what the tests count there is atomic. The exit code and the saved position are
 * read only after finish() has joined the runner.
 */
#include "core/shell/window_lifecycle.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_synthesizer.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_process.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Both coordinates have to be numbers and the point has to lie on one of the given screens,
// otherwise there is no position at all. The edges count as inside: on a screen 1920 wide, x =
// 1920 is accepted and 1921 is not. A half-saved pair is never completed from a default.
TEST(ResolveToolbarPosition, SavedPointMustLieOnAConnectedScreen) {
    const std::vector<Screen> one = {{0, 0, 1920, 1080}};
    // The second screen covers x from 1920 to 3200 and y from -200 to 824, so (2500, -100) is
    // valid with it and invalid without it. Negative coordinates alone are thus no reason to
    // reject a point.
    const std::vector<Screen> two = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    struct Case {
        const char* what;
        Json settings;
        // An empty optional means the screens could not be queried, which is different from a
        // known list. Without a list the saved point cannot be confirmed, so even (100, 200) is
        // expected to be refused.
        std::optional<std::vector<Screen>> screens;
        std::optional<std::pair<int, int>> expected;
    };
    const std::vector<Case> cases = {
        {"nothing saved", Json::object(), one, std::nullopt},
        {"both null", {{"toolbar_x", nullptr}, {"toolbar_y", nullptr}}, one, std::nullopt},
        {"x saved, y null", {{"toolbar_x", 100}, {"toolbar_y", nullptr}}, one, std::nullopt},
        {"y missing", {{"toolbar_x", 100}}, one, std::nullopt},
        {"inside", {{"toolbar_x", 100}, {"toolbar_y", 200}}, one, std::pair{100, 200}},
        {"left of the only screen", {{"toolbar_x", -1500}, {"toolbar_y", 200}}, one, std::nullopt},
        {"exactly on the right edge",
         {{"toolbar_x", 1920}, {"toolbar_y", 200}},
         one,
         std::pair{1920, 200}},
        {"exactly on the bottom edge",
         {{"toolbar_x", 0}, {"toolbar_y", 1080}},
         one,
         std::pair{0, 1080}},
        {"one past the right edge", {{"toolbar_x", 1921}, {"toolbar_y", 200}}, one, std::nullopt},
        {"on the second screen",
         {{"toolbar_x", 2500}, {"toolbar_y", -100}},
         two,
         std::pair{2500, -100}},
        {"second screen unplugged", {{"toolbar_x", 2500}, {"toolbar_y", -100}}, one, std::nullopt},
        {"screens cannot be queried",
         {{"toolbar_x", 100}, {"toolbar_y", 200}},
         std::nullopt,
         std::nullopt},
        {"not a number", {{"toolbar_x", "100"}, {"toolbar_y", 200}}, one, std::nullopt},
        {"fraction is cut", {{"toolbar_x", 100.9}, {"toolbar_y", 200.2}}, one, std::pair{100, 200}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_resolve_toolbar_position(c.settings, c.screens), c.expected) << c.what;
    }
}

TEST(ResolveHotkeys, TableFromSettings) {
    // Gives the marker "<absent>" for an action that has no row, because an empty string is a
    // legitimate value here: it means the action is listed but has no hotkey.
    auto entry = [](const HotkeyTable& table, const std::string& action) {
        for (const auto& [a, combination] : table) {
            if (a == action) return combination;
        }
        return std::string("<absent>");
    };
    {
        // With "hotkeys" null the single "hotkey" value fills the play_stop row. The table still
        // has all ten rows, the others empty. The loop below starts at index 1, so it also holds
        // play_stop to the first row: anywhere else its "f9" would fail the check for an empty
        // string.
        HotkeyTable t = _resolve_hotkeys({{"hotkeys", nullptr}, {"hotkey", "f9"}});
        ASSERT_EQ(t.size(), 10u);
        EXPECT_EQ(entry(t, "play_stop"), "f9");
        for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i].second, "") << t[i].first;
    }
    EXPECT_EQ(entry(_resolve_hotkeys(Json::object()), "play_stop"), "f8");
    // A "hotkeys" value of the wrong type is treated like a missing one: the result is "f7" from
    // the single setting, not "f10".
    EXPECT_EQ(entry(_resolve_hotkeys({{"hotkeys", "f10"}, {"hotkey", "f7"}}), "play_stop"), "f7");
    {
        // Once "hotkeys" is an object it wins over the single setting, so play_stop is "f6" and
        // not "f9". A null combination becomes an empty one, and the unknown name adds no eleventh
        // row.
        HotkeyTable t = _resolve_hotkeys({{"hotkey", "f9"},
                                          {"hotkeys",
                                           {{"play_stop", "f6"},
                                            {"translate", "ctrl+t"},
                                            {"pause", nullptr},
                                            {"bogus", "f1"}}}});
        ASSERT_EQ(t.size(), 10u);
        EXPECT_EQ(entry(t, "play_stop"), "f6");
        EXPECT_EQ(entry(t, "translate"), "ctrl+t");
        EXPECT_EQ(entry(t, "pause"), "");
        EXPECT_EQ(entry(t, "ocr"), "") << "a missing action has no hotkey";
        EXPECT_EQ(entry(t, "bogus"), "<absent>") << "other names are dropped";
    }
}

// A press may be noticed by the poll, by the release hook or by both, and has to count once in
// each case. The poll counts when the key goes from up to held; the release counts only if no poll
// has counted that press already.
TEST(PlayStopEdge, OnePressAndReleaseTogglesOnceWhoeverSawIt) {
    struct Step {
        // The held value matters for poll steps only; a release step ignores it.
        enum Kind { poll, release } kind;
        bool held;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int presses;
    };
    // Builds one press as both observers see it: a pass with the key up, the given number of
    // passes with it held, the hook's release, then a pass with the key up again. For held_for(3)
    // that is six steps and one expected press, counted at the second step.
    auto held_for = [](int passes) {
        std::vector<Step> steps{{Step::poll, false}};
        for (int i = 0; i < passes; ++i) steps.push_back({Step::poll, true});
        steps.push_back({Step::release, false});
        steps.push_back({Step::poll, false});
        return steps;
    };
    const std::vector<Case> cases = {
        {"held for a second, poll and hook both see it", held_for(40), 1},
        {"two presses",
         [&] {
             auto s = held_for(3);
             auto t = held_for(2);
             s.insert(s.end(), t.begin(), t.end());
             return s;
         }(),
         2},
        {"a press too short for the poll",
         {{Step::poll, false}, {Step::release, false}, {Step::poll, false}},
         1},
        {"poll only (no hook)",
         {{Step::poll, false},
          {Step::poll, true},
          {Step::poll, true},
          {Step::poll, false},
          {Step::poll, true}},
         2},
        {"held before the first pass counts as a press",
         {{Step::poll, true}, {Step::poll, true}},
         1},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, because it remembers whether the key was held and whether
        // the press was counted; a case that ends with the key held would otherwise spoil the next
        // one.
        PlayStopEdge edge;
        int presses = 0;
        for (const auto& step : c.steps) {
            // Both observers add to the same counter, so a press reported by the poll and again by
            // the release would show up as 2.
            if (step.kind == Step::poll ? edge.on_poll(step.held) : edge.on_release()) ++presses;
        }
        EXPECT_EQ(presses, c.presses) << c.what;
    }
}

// The release comes while the poll is asking for the key state, which it reads as still held:
// the hook must wait for the poll, so that the press counts once, and a short tap after it
// (seen by the hook alone) counts too.
TEST(PlayStopEdge, AReleaseDuringThePollsQueryCountsOnce) {
    PlayStopEdge edge;
    std::atomic<bool> key_down{true};
    std::atomic<int> presses{0};
    std::thread release;
    std::atomic<bool> release_started{false};
    if (edge.poll([&] {
            // Read before the release thread exists, so the query answers "held" even though the
            // key is up by the time it returns. This is the overlap the test needs, and it does
            // not depend on luck in scheduling.
            const bool held = key_down.load();
            release = std::thread([&] {
                key_down = false;
                release_started = true;
                if (edge.on_release()) ++presses;
            });
            while (!release_started) std::this_thread::yield();
            std::this_thread::sleep_for(20ms);  // the release arrives within the query
            return held;
        })) {
        ++presses;
    }
    // The join has to come after poll() has returned. The release waits for the running query to
    // end, so joining inside the query would leave both threads waiting for each other.
    release.join();
    EXPECT_EQ(presses.load(), 1) << "one press and release";
    // This pass sees the key up, which closes the first press and adds nothing. The release after
    // it then has no counted press behind it and counts as a tap of its own, and the last pass
    // must not count that tap again: 1 becomes 2 and stays there.
    if (edge.on_poll(false)) ++presses;
    if (edge.on_release()) ++presses;  // a tap between two passes
    if (edge.on_poll(false)) ++presses;
    EXPECT_EQ(presses.load(), 2) << "the tap after it";
}

// A toolbar API that counts what the polling loop asks of it.
class CountingToolbar : public ToolbarControl {
  public:
    using ToolbarControl::ToolbarControl;
    bool track_last_external_window() override {
        ++tracked;
        return false;
    }
    void hotkey_fired() override { ++fired; }
    bool is_reading() override { return reading; }
    void stop_reading() override { ++stops; }
    // Atomic because the program's threads write these while the test thread reads them.
    std::atomic<int> tracked{0}, fired{0}, stops{0};
    std::atomic<bool> reading{false};
};

// Fixture that owns a complete fake environment and one lifecycle. A test changes the fakes or
// writes a settings file first and calls start() afterwards, since start-up reads them. TearDown
// ends whatever the test left running, so a test may stop at any failed assertion.
class Lifecycle : public ::testing::Test {
  protected:
    std::filesystem::path settings_file() const { return dir.path() / "config" / SETTINGS_FILE; }
    std::string log() const { return testing::read_file(dir.path() / "config" / LOG_FILE); }

    // Runs the program on the fake platform in a thread; returns once the toolbar exists.
    std::shared_ptr<fake::FakeWebWindow> start() {
        // run() stays in the event loop until the window is gone, hence a thread of its own. The
        // callback runs in that thread and keeps a second owner of the toolbar, so a test can
        // still read its counters after the program has ended.
        runner = std::thread([this] {
            code = lifecycle.run([this](RuntimeState& state, ToolbarGetter getter,
                                        WindowManager& manager, SpeechServices&) {
                toolbar = std::make_shared<CountingToolbar>(state, std::move(getter), &manager);
                return toolbar;
            });
        });
        auto window = fake.web->wait_for_window("Lirevo");
        // The page's calls find the toolbar through the lifecycle, which keeps the window
        // right after creating it: wait for that too, as a real page cannot call earlier.
        for (int i = 0; i < 5000 && window && !lifecycle._get_toolbar_window(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        // The window can be null if none appeared, which is why tests assert on it before use. The
        // wait above gives up after 5000 tries of 1 ms and then returns the window all the same.
        return window;
    }
    // Blocks until run() returns, so something has to end the event loop first: a close, an end
    // request or a loop failure. A second call does nothing, which lets a test call it and
    // TearDown call it again.
    void finish() {
        if (runner.joinable()) runner.join();
    }
    void TearDown() override {
        // The order matters. The flag tells the polling loop to stop, destroying the windows ends
        // the event loop, and only then can the runner be joined; joining first would wait for a
        // window that nobody closes.
        lifecycle._poll_stop = true;
        for (auto& window : fake.web->windows()) window->destroy();
        finish();
        // The polling thread uses this fixture's clock and platform: let it end first.
        if (auto poll = lifecycle.poll_thread()) {
            EXPECT_TRUE(poll->wait_for(5s));
        }
    }
    // Waits until the polling loop has ended by itself.
    void wait_for_polling_to_end() {
        // The polling thread may start a little after the window appears, so its existence is
        // awaited before its end. A failed ASSERT leaves only this helper, not the test that
        // called it.
        for (int i = 0; i < 5000 && !lifecycle.poll_thread(); ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(lifecycle.poll_thread());
        ASSERT_TRUE(lifecycle.poll_thread()->wait_for(10s));
    }

    // The members are built in this order and destroyed in reverse: the fake platform needs the
    // folder's path, and the lifecycle refers to the platform and the clock. Moving the lifecycle
    // further up would hand it objects that do not exist yet.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock{std::chrono::milliseconds(1)};
    WindowLifecycle lifecycle{fake.platform, clock,
                              [] { return std::make_unique<testing::FakeSynthesizer>(); }};
    std::shared_ptr<CountingToolbar> toolbar;
    std::thread runner;
    // Neither 0 (normal end) nor 1 (event loop failed), so a run that never returned cannot pass
    // for either.
    int code = -1;
};

TEST_F(Lifecycle, NoSettingsFileStartsCentredOnTopWithDefaults) {
    auto window = start();
    ASSERT_TRUE(window);
    const WindowOptions& o = window->options();
    EXPECT_EQ(o.title, "Lirevo");
    EXPECT_EQ(o.page, "index.html");
    EXPECT_EQ(o.width, 900);
    EXPECT_EQ(o.height, 170);
    EXPECT_FALSE(o.x.has_value());
    EXPECT_FALSE(o.y.has_value());
    EXPECT_TRUE(o.frameless);
    EXPECT_TRUE(o.on_top);
    EXPECT_FALSE(o.resizable);
    // The window is created hidden because its final size is not known yet; the page's first
    // resize shows it.
    EXPECT_TRUE(o.hidden);
    EXPECT_FALSE(window->visible());
    EXPECT_TRUE(fake.web->drag_self_only);
    RuntimeState& state = *lifecycle.state();
    EXPECT_EQ(state.speed, 160);
    EXPECT_EQ(state.volume, 100);
    EXPECT_EQ(state.app_language.get(), "en");
    EXPECT_EQ(state.hotkey(), "f8");
    EXPECT_EQ(state.status_text.get(), "Ready - mark text to read");
    // Compares two positions: the first "INFO: " in the log has to be the one followed by sixty
    // equals signs, so the separator line leads the log. If the log held neither text the
    // positions would be equal too, but the next check rules that out.
    EXPECT_EQ(log().find("INFO: " + std::string(60, '=') + "\n"), log().find("INFO: "));
    EXPECT_NE(log().find("INFO: Lirevo starting up"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "start-up writes no settings";
}

TEST_F(Lifecycle, SettingsFillTheStateAndPlaceTheToolbar) {
    testing::write_file(settings_file(), R"({"speed": 230, "volume": 35, "app_language": "de",
        "hotkeys": {"play_stop": "ctrl+alt+r"}, "always_on_top": false,
        "toolbar_x": 300, "toolbar_y": 400})");
    auto window = start();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options().x, 300);
    EXPECT_EQ(window->options().y, 400);
    EXPECT_FALSE(window->options().on_top);
    RuntimeState& state = *lifecycle.state();
    EXPECT_EQ(state.speed, 230);
    EXPECT_EQ(state.volume, 35);
    EXPECT_EQ(state.app_language.get(), "de");
    EXPECT_EQ(state.hotkey(), "ctrl+alt+r");
}

// The switch that keeps the hotkeys' keys from the other applications is read at start-up
// (files without it start with it off, as the keyboard does).
TEST_F(Lifecycle, TheExclusiveHotkeysSwitchIsInForceFromTheStart) {
    testing::write_file(settings_file(),
                        R"({"hotkeys": {"play_stop": "f9"}, "exclusive_hotkeys": true})");
    ASSERT_TRUE(start());
    // Hotkeys may be registered after start() has returned, so this waits up to 5000 tries of 1
    // ms. Only "f9" is expected in the list, because actions without a combination register
    // nothing.
    for (int i = 0; i < 5000 && fake.keyboard->registered().empty(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(fake.keyboard->registered(), std::vector<std::string>{"f9"});
    EXPECT_TRUE(fake.keyboard->hotkeys_exclusive());
}

TEST_F(Lifecycle, ReadyStatusIsTranslatedWithTheCacheInThePerUserFolder) {
    // The translator and the localization setup are global, so the destructor resets both;
    // otherwise the fake would go on answering in later tests. It puts the target language in
    // front of the text, which makes "it:Ready - mark text to read" proof that the translator was
    // asked for Italian.
    struct Translator {
        Translator() {
            set_online_translator(
                [](const std::string& text, const std::string&, const std::string& target) {
                    return OnlineTranslation{target + ":" + text, "en"};
                });
        }
        ~Translator() {
            set_online_translator({});
            configure_localization({});
        }
    } translator;
    testing::write_file(settings_file(), R"({"app_language": "it"})");
    ASSERT_TRUE(start());
    EXPECT_EQ(lifecycle.state()->status_text.get(), "it:Ready - mark text to read");
    const auto cache = fake.platform.paths->per_user_dir() / TRANSLATION_CACHE_FILE;
    EXPECT_EQ(translation_cache_path(), cache);
    EXPECT_NE(testing::read_file(cache).find("it:Ready - mark text to read"), std::string::npos);
}

// Fractions are cut, not rounded: 412.7 by 88.9 becomes 412 by 88. Whether a resize shows the
// window depends on its being the first one, not on whether the window is visible, so one hidden
// later stays hidden while its width still changes to 500.
TEST_F(Lifecycle, FirstResizeShowsLaterOnesOnlyResize) {
    auto window = start();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->call("resize_to_content", "[412.7, 88.9]"), "null");
    EXPECT_TRUE(window->visible());
    EXPECT_EQ(window->rect()->width, 412);
    EXPECT_EQ(window->rect()->height, 88);
    EXPECT_EQ(window->show_count(), 1);
    window->hide();  // the toolbar may be hidden by its own toggle meanwhile
    window->call("resize_to_content", "[500, 90]");
    EXPECT_EQ(window->rect()->width, 500);
    EXPECT_EQ(window->show_count(), 1) << "a later resize must not show again";
    EXPECT_FALSE(window->visible());
    window->call("resize_to_content", "[0, 90]");
    EXPECT_EQ(window->rect()->width, 500) << "a page that measured nothing is ignored";
    EXPECT_NE(log().find("INFO: Toolbar resized to 412x88"), std::string::npos);
}

// A popover that opens while the toolbar sits at the bottom edge grows the window past the
// work area: the toolbar is moved up just enough, and goes back to where the user left it
// when the popover closes; a move by the user meanwhile becomes its new place.
TEST_F(Lifecycle, AToolbarGrownPastTheWorkAreaReturnsWhenItShrinks) {
    fake.web->work_area_list = std::vector<Rect>{{0, 0, 1600, 960}};
    auto window = start();
    ASSERT_TRUE(window);
    window->call("resize_to_content", "[809, 90]");
    // The home position: 865 + 90 = 955 fits above the work area's bottom at 960. At a height of
    // 281 the window would reach 1146, so it moves up to 960 - 281 = 679. The steps below build on
    // each other, and each is worked out from this home, not from the last shifted place.
    window->move(395, 865);
    const auto at = [&] { return std::make_pair(window->rect()->x, window->rect()->y); };
    const std::pair<const char*, std::pair<int, int>> steps[] = {
        {"[809, 281]", {395, 960 - 281}},  // the popover opens: grown upward
        {"[809, 300]", {395, 960 - 300}},  // and grows further
        {"[809, 90]", {395, 865}},         // closed: back home
        {"[1700, 90]", {0, 865}},          // wider than the work area: its left edge inside
        {"[809, 90]", {395, 865}},
    };
    for (const auto& [size, expected] : steps) {
        window->call("resize_to_content", size);
        EXPECT_EQ(at(), expected) << size;
    }
    window->call("resize_to_content", "[809, 281]");
    // The window is at y = 679 at this moment, yet its home is still 865. Saving the shifted place
    // instead would make the toolbar creep upward from one start to the next.
    EXPECT_EQ(lifecycle.toolbar_api()->home_of(*window->rect()), std::make_pair(395, 865))
        << "what closing now saves";
    window->move(100, 500);  // dragged while grown
    window->call("resize_to_content", "[809, 90]");
    EXPECT_EQ(at(), std::make_pair(100, 500)) << "the drag's place is kept";
}

// At 200 % text the page's CSS pixels are two screen pixels each: the window takes the zoomed
// size, and content wider than the work area is told the width there is, once, while the
// window stays inside it.
TEST_F(Lifecycle, TheToolbarIsSizedAtTheTextScaleAndWrapsToTheWorkArea) {
    fake.web->work_area_list = std::vector<Rect>{{0, 0, 1600, 960}};
    fake.web->scale = 2.0;
    auto window = start();
    ASSERT_TRUE(window);
    const auto size = [&] { return std::make_pair(window->rect()->width, window->rect()->height); };
    // Collects each "max_width" sent to the page so far, in order, so a repeated message would
    // appear as a second entry.
    const auto max_widths = [&] {
        std::vector<int> told;
        for (const auto& text : window->patches()) {
            const Json patch = Json::parse(text);
            if (patch.contains("max_width")) told.push_back(patch["max_width"].get<int>());
        }
        return told;
    };
    window->call("resize_to_content", "[700.4, 90]");
    EXPECT_EQ(size(), std::make_pair(1400, 180)) << "it fits: zoomed, nothing told";
    EXPECT_EQ(max_widths(), std::vector<int>{});
    // At scale 2 the content needs 1618 screen pixels and is held to 1600. The page is told 800,
    // because it counts in CSS pixels: 1600 / 2. The later 820 would need 1640 and meets the same
    // limit, so nothing new is sent.
    window->call("resize_to_content", "[809, 90]");
    EXPECT_EQ(size(), std::make_pair(1600, 180)) << "never wider than the work area";
    EXPECT_EQ(max_widths(), std::vector<int>{800});
    window->call("resize_to_content", "[800, 143]");  // wrapped onto two rows
    EXPECT_EQ(size(), std::make_pair(1600, 286));
    window->call("resize_to_content", "[820, 143]");  // a popover wider than the room
    EXPECT_EQ(max_widths(), std::vector<int>{800}) << "told once per width";
}

// A step that is too large is shortened to MOVE_STEP_MAX, separately for each axis and with its
// sign kept, rather than dropped. The steps add up: the last one starts from (310, 150), where the
// first two have left the window.
TEST_F(Lifecycle, TheKeyboardMoveStepsTheWindowAndRefusesGiantSteps) {
    auto window = start();
    ASSERT_TRUE(window);
    window->move(300, 200);
    const std::pair<const char*, std::pair<int, int>> steps[] = {
        {"[10, 0]", {310, 200}},
        {"[0, -50]", {310, 150}},
        {"[-100000, 5000]",
         {310 - ToolbarControl::MOVE_STEP_MAX, 150 + ToolbarControl::MOVE_STEP_MAX}},
    };
    for (const auto& [args, at] : steps) {
        EXPECT_EQ(window->call("move_by", args), "null") << args;
        EXPECT_EQ(std::make_pair(window->rect()->x, window->rect()->y), at) << args;
    }
}

TEST_F(Lifecycle, MinimizeAndCloseFromThePage) {
    auto window = start();
    ASSERT_TRUE(window);
    window->call("minimize");
    EXPECT_TRUE(window->minimized());
    window->move(640, 480);
    toolbar->reading = true;
    window->call("close_app");
    // The position is written and the exit code set while run() is ending, so the checks below are
    // meaningful only after this join.
    finish();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(window->alive());
    EXPECT_GE(toolbar->stops.load(), 1) << "a read in progress is stopped";
    EXPECT_GE(fake.keyboard->remove_all_calls, 1) << "every hook is removed";
    Json saved = Json::parse(testing::read_file(settings_file()));
    EXPECT_EQ(saved["toolbar_x"], 640);
    EXPECT_EQ(saved["toolbar_y"], 480);
    // No settings file existed, so closing writes the full default record. The count includes
    // toolbar_x and toolbar_y and has to be adjusted when a default setting is added or removed.
    EXPECT_EQ(saved.size(), 37u) << "the default record with the position in it";
}

TEST_F(Lifecycle, ClosedBySystemStillSavesThePosition) {
    testing::write_file(settings_file(), R"({"theme": "neon", "toolbar_x": 10, "toolbar_y": 20})");
    auto window = start();
    ASSERT_TRUE(window);
    window->move(11, 22);
    window->close_by_user();
    finish();
    Json saved = Json::parse(testing::read_file(settings_file()));
    // With a settings file present, only the two coordinates change. The file does not grow to the
    // full default record, and the theme comes back exactly as it was.
    EXPECT_EQ(saved, (Json{{"theme", "neon"}, {"toolbar_x", 11}, {"toolbar_y", 22}}));
}

TEST_F(Lifecycle, DamagedSettingsStartWithDefaultsAndAreKeptAside) {
    // This is valid JSON but not an object, so it counts as damaged as well. The file is moved
    // rather than copied: afterwards the settings path is empty and one file with the damaged
    // prefix holds the same text.
    testing::write_file(settings_file(), "[1, 2]");
    auto window = start();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->options().x.has_value());
    window->call("resize_to_content", "[400, 80]");
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "start-up writes no settings";
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(settings_file().parent_path())) {
        // The folder also contains the log, so only names that begin with the prefix are counted.
        if (entry.path().filename().string().rfind(DAMAGED_SETTINGS_PREFIX, 0) != 0) continue;
        ++kept;
        EXPECT_EQ(testing::read_file(entry.path()), "[1, 2]");
    }
    EXPECT_EQ(kept, 1);
    EXPECT_NE(log().find("ERROR: Settings file"), std::string::npos) << log();
}

// The loop ends by itself, so finish() needs no window to be closed first. The flag is checked
// here in the body because TearDown sets it too, which would hide a missing stop.
TEST_F(Lifecycle, EventLoopFailureStillStopsPolling) {
    fake.web->fail_loop = true;
    start();
    finish();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(lifecycle._poll_stop);
}

TEST_F(Lifecycle, PollingLoopTogglesOncePerHeldPress) {
    // The polling thread runs on the fake clock: each 25 ms sleep moves time on at once, and
    // the keyboard is scripted from the time. Held from 100 ms to 1.1 s (40 passes), then
    // from 1.5 s to 1.6 s; the loop is stopped at 2 s.
    clock.on_sleep = [&](std::chrono::nanoseconds t) {
        const bool held = (t >= 100ms && t < 1100ms) || (t >= 1500ms && t < 1600ms);
        held ? fake.keyboard->hold("f8") : fake.keyboard->release_all();
        // At 25 ms per pass, 2 s make the 80 passes expected below. The two presses last 40 and 4
        // passes, yet each fires once.
        if (t >= 2s) lifecycle._poll_stop = true;
    };
    ASSERT_TRUE(start());
    wait_for_polling_to_end();
    EXPECT_EQ(toolbar->fired, 2);
    EXPECT_EQ(toolbar->tracked, 80) << "the foreground window is tracked on every pass";
}

// If a failed query were read as "held", the very first pass would count as a press, since a key
// already held then does count. Zero therefore shows that the failure is taken as released.
TEST_F(Lifecycle, AFailedKeyQueryCountsAsReleased) {
    fake.keyboard->fail_state_query = true;
    clock.on_sleep = [&](std::chrono::nanoseconds t) {
        if (t >= 500ms) lifecycle._poll_stop = true;
    };
    ASSERT_TRUE(start());
    wait_for_polling_to_end();
    EXPECT_EQ(toolbar->fired, 0);
}

TEST_F(Lifecycle, QueuedHotkeyFromTheHookIsHandledOnThePollingThread) {
    std::atomic<bool> queued{false};
    clock.on_sleep = [&](std::chrono::nanoseconds t) {
        // The clock calls this at each sleep, so the exchange makes sure the release is queued
        // once only. Stopping at 500 ms leaves the loop several passes after 200 ms in which to
        // handle it.
        if (t >= 200ms && !queued.exchange(true)) lifecycle.on_play_stop_released();
        if (t >= 500ms) lifecycle._poll_stop = true;
    };
    ASSERT_TRUE(start());
    wait_for_polling_to_end();
    EXPECT_EQ(toolbar->fired, 1);
}

// With the one-copy lock and the system's end requests.
class LifecycleWithProcess : public Lifecycle {
  protected:
    // The lifecycle already exists when this runs. The swap still takes effect because the
    // lifecycle refers to the fake platform and uses its process control only once run() is
    // called.
    LifecycleWithProcess() {
        auto owned = std::make_unique<fake::FakeProcessControl>();
        process = owned.get();
        fake.platform.process = std::move(owned);
    }
    // Not an owner: the object belongs to fake.platform and stays valid as long as nothing
    // replaces it there.
    fake::FakeProcessControl* process;
};

TEST_F(LifecycleWithProcess, ASecondStartRaisesTheRunningCopyAndEndsAtOnce) {
    process->claim_answer = ProcessControl::Claim::already_running;
    // Called directly on the test's thread, as a second start is expected to return without
    // entering the event loop. The runner is never started, so finish() in TearDown has nothing to
    // join.
    const int result = lifecycle.run([](RuntimeState&, ToolbarGetter, WindowManager&,
                                        SpeechServices&) -> std::shared_ptr<ToolbarControl> {
        ADD_FAILURE() << "a second start must build no toolbar";
        return nullptr;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(process->raise_calls, 1);
    EXPECT_TRUE(fake.web->windows().empty());
    EXPECT_FALSE(fake.web->loop_ran);
    EXPECT_FALSE(lifecycle.poll_thread()) << "no polling, no hotkeys";
    EXPECT_NE(log().find("INFO: Lirevo is already running; brought its toolbar to the front"),
              std::string::npos)
        << log();
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// Failing to find out is not the same as finding a running copy: the program starts, and the
// reason given by the process control appears in brackets in the log.
TEST_F(LifecycleWithProcess, AClaimThatFailsStartsAnywayAndSaysWhy) {
    process->claim_answer = ProcessControl::Claim::failed;
    process->claim_error = "no lock file";
    ASSERT_TRUE(start());
    EXPECT_NE(log().find("ERROR: Could not tell whether Lirevo is already running (no lock "
                         "file); starting anyway"),
              std::string::npos);
}

TEST_F(LifecycleWithProcess, ARaiseRequestShowsTheToolbarOnlyOnceItHasBeenShown) {
    auto window = start();
    ASSERT_TRUE(window);
    ASSERT_TRUE(process->request_raise());
    EXPECT_FALSE(window->visible()) << "before its page has measured itself it stays hidden";
    window->call("resize_to_content", "[400, 80]");
    window->minimize();
    ASSERT_TRUE(process->request_raise());
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(window->minimized());
    // One show comes from the first resize and one from the second raise request; the early
    // request must not have added any.
    EXPECT_EQ(window->show_count(), 2);
}

TEST_F(LifecycleWithProcess, AnEndRequestRunsTheShutdownOfTheCloseControl) {
    testing::write_file(settings_file(), R"({"theme": "neon"})");
    auto window = start();
    ASSERT_TRUE(window);
    window->call("resize_to_content", "[400, 80]");
    window->move(321, 123);
    toolbar->reading = true;
    ASSERT_TRUE(process->request_end());
    EXPECT_TRUE(process->request_end()) << "a second request while ending is harmless";
    finish();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(window->alive());
    EXPECT_GE(toolbar->stops, 1) << "a read in progress is stopped";
    EXPECT_GE(fake.keyboard->remove_all_calls, 1);
    Json saved = Json::parse(testing::read_file(settings_file()));
    EXPECT_EQ(saved, (Json{{"theme", "neon"}, {"toolbar_x", 321}, {"toolbar_y", 123}}));
    EXPECT_NE(log().find("INFO: Ending on the system's request"), std::string::npos);
}

// ---- the loop on a platform that reports its changes ----

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
    // Uses real time on purpose. The fake clock may stand still while the loop waits for a change,
    // and a deadline taken from it might never be reached.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look, so that a change during the final sleep still counts.
    return condition();
}

// The keyboard and the desktop report every change, so the loop waits for them instead of
// passing every 25 ms. The fake clock moves only when the loop sleeps its interval (while the
// play/stop keys are held) or when a test moves it.
class ReportingLifecycle : public Lifecycle {
  protected:
    void SetUp() override {
        fake.keyboard->notifies_changes = true;
        fake.desktop->notifies_changes = true;
    }
};

TEST_F(ReportingLifecycle, EachPressAndReleaseTogglesOnceAndIdlePassesAreFew) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(eventually([&] { return toolbar->tracked >= 1; }));
    std::this_thread::sleep_for(400ms);
    // A loop that passed every 25 ms would make about 16 passes in 400 ms of real time. Two are
    // allowed, to leave room for one extra pass around start-up.
    EXPECT_LE(toolbar->tracked, 2) << "with nothing changing the loop waits";

    for (int press = 1; press <= 2; ++press) {
        fake.keyboard->hold("f8");
        EXPECT_TRUE(eventually([&] { return toolbar->fired == press; })) << "press " << press;
        std::this_thread::sleep_for(100ms);  // held: passes every interval, no second toggle
        fake.keyboard->release_all();
        (void)fake.keyboard->fire_release("f8");  // the hook sees the same release
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(toolbar->fired, press) << "press " << press;
    }
    // A press too short for any pass still comes through the release hook.
    (void)fake.keyboard->fire_release("f8");
    EXPECT_TRUE(eventually([&] { return toolbar->fired == 3; }));
}

TEST_F(ReportingLifecycle, AQueuedHotkeyWakesTheLoopAtOnce) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(eventually([&] { return toolbar->tracked >= 1; }));
    // Gives the loop time to settle into its wait. Otherwise a pass still under way could pick up
    // the request, and the test would say nothing about waking. The limit below is a quarter of
    // the idle bound for the same reason: a loop that merely ran out its wait would normally be
    // too late.
    std::this_thread::sleep_for(50ms);
    lifecycle.on_play_stop_released();
    EXPECT_TRUE(
        eventually([&] { return toolbar->fired == 1; }, WindowLifecycle::POLL_IDLE_BOUND / 4))
        << "handled before the loop's idle bound ran out";
}

TEST_F(ReportingLifecycle, TheLastOutsideWindowKeepsTheTimeItLostTheForeground) {
    const WindowHandle editor = fake.desktop->add_window("notes - Text Editor");
    const WindowHandle browser = fake.desktop->add_window("News - Browser");
    const WindowHandle own = fake.desktop->add_window("Lirevo");
    // Runs the lifecycle itself instead of calling start(), which would install the counting
    // toolbar; that one records no windows. The fixture's toolbar pointer stays null here, while
    // finish() and TearDown work as usual.
    runner = std::thread([this] {
        code = lifecycle.run([this](RuntimeState& state, ToolbarGetter getter,
                                    WindowManager& manager, SpeechServices& speech) {
            return std::make_shared<ToolbarApi>(state, std::move(getter), &manager,
                                                *fake.platform.desktop, speech, clock);
        });
    });
    ASSERT_TRUE(fake.web->wait_for_window("Lirevo"));
    ASSERT_TRUE(eventually([&] { return lifecycle.state() && lifecycle.toolbar_api(); }));
    RuntimeState& state = *lifecycle.state();

    fake.desktop->set_foreground(editor);
    ASSERT_TRUE(eventually([&] { return state.last_external_hwnd.get() == editor; }));
    const double seen = state.last_external_hwnd_time;
    // A key change wakes the loop for a pass that sees the editor again at the same time.
    fake.keyboard->hold("shift");
    std::this_thread::sleep_for(100ms);
    clock.advance(4s);  // the editor stays in front; nothing changes
    fake.desktop->set_foreground(own);
    // Nothing moves the fake clock between the change of foreground and this reading, so the
    // recorded time can be compared exactly. It is 4 s later than the last pass that saw the
    // editor; keeping that pass's time would make the window look 4 s staler than it is.
    const double left = clock.wall_seconds();
    EXPECT_TRUE(eventually([&] { return state.last_external_hwnd_time == left; }))
        << "recorded as last seen " << left - state.last_external_hwnd_time << " s early";
    EXPECT_GT(left, seen);
    EXPECT_EQ(state.last_external_hwnd.get(), editor) << "the toolbar itself is not recorded";
    auto recent = state.recent_external_hwnds.get();
    // Several passes saw the editor, yet it has one entry whose time was updated. The list is
    // ordered with the newest at the back, so the browser later follows it.
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.back(), (std::pair{editor, left}));

    clock.advance(1s);
    fake.desktop->set_foreground(browser);
    ASSERT_TRUE(eventually([&] { return state.last_external_hwnd.get() == browser; }));
    recent = state.recent_external_hwnds.get();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent.front(), (std::pair{editor, left})) << "the toolbar was in front meanwhile";
    EXPECT_EQ(recent.back().first, browser);
}

}  // namespace
}  // namespace lirevo
