/*
 * Drives the toolbar's API on a fake desktop, clock, voices and settings folder, and checks what
 * it leaves in the shared state, the settings file, the log and the window's patches. Outside
 * windows are tracked in polling passes that first move the clock, then change the foreground,
 * then call the API. Page calls go in as a method name with a JSON list of arguments, and refused
 * ones can be told from successful ones only by their effects and the log. Tests that need a
 * window or a process service build a second API over the same state.
 */
#include "reading/toolbar_api.hpp"

#include <gtest/gtest.h>

#include "fake_synthesizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_process.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

// The API under test is declared last because it is built from the state, the desktop, the speech
// services and the clock above it. It has no window and no window manager.
class ToolbarApiTest : public ::testing::Test {
  protected:
    // Settings and log land in the temporary folder, where the tests write and read them directly.
    void SetUp() override { configure_persistence(dir.path() / "config", nullptr, {}); }
    // One polling pass with `window` in front, `seconds` after the previous one.
    void pass(std::optional<WindowHandle> window, double seconds = 0.025) {
        // The clock moves before the pass, so the time recorded by the API equals the clock's
        // reading afterwards. The default of 0.025 seconds becomes 25,000,000 nanoseconds.
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(seconds)));
        fake.desktop->set_foreground(window);
        api.track_last_external_window();
    }
    // Drops the time stored with each window and keeps the order, the most recent last.
    std::vector<WindowHandle> queue() const {
        std::vector<WindowHandle> handles;
        for (const auto& [window, seen] : state.recent_external_hwnds.get())
            handles.push_back(window);
        return handles;
    }

    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock;
    RuntimeState state{clock};
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path(), clock};
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    SpeechServices speech{engine, catalogue};
    // Gets the desktop alone, not the platform; the memory test further down passes the whole
    // platform to give its API a process service.
    ToolbarApi api{
        state, [] { return std::shared_ptr<WebWindow>(); }, nullptr, *fake.desktop, speech, clock};
};

TEST_F(ToolbarApiTest, RecentWindowsKeepOneEntryEachMostRecentLast) {
    const WindowHandle a = fake.desktop->add_window("Editor"),
                       b = fake.desktop->add_window("Browser"),
                       c = fake.desktop->add_window("Viewer");
    // The queue grows to a, b, c; the second visit to a moves its entry to the end instead of
    // adding another, which gives b, c, a.
    for (WindowHandle w : {a, b, c, a}) pass(w);
    EXPECT_EQ(queue(), (std::vector<WindowHandle>{b, c, a}));
    EXPECT_EQ(state.last_external_hwnd.get(), a);
    EXPECT_DOUBLE_EQ(state.last_external_hwnd_time, clock.wall_seconds());
}

TEST_F(ToolbarApiTest, AtMostSixWindowsAreRemembered) {
    std::vector<WindowHandle> windows;
    for (int i = 0; i < 7; ++i)
        windows.push_back(fake.desktop->add_window("App " + std::to_string(i)));
    for (WindowHandle w : windows) pass(w);
    // Seven windows are visited, so the oldest one falls out at the front and the other six keep
    // their order.
    EXPECT_EQ(queue(), std::vector<WindowHandle>(windows.begin() + 1, windows.end()));
}

TEST_F(ToolbarApiTest, OwnWindowsAndNoWindowRecordNothing) {
    const WindowHandle outside = fake.desktop->add_window("Editor");
    pass(outside);
    // The passes below each come a full second later, so a time refreshed by mistake would show
    // clearly.
    const double seen = state.last_external_hwnd_time;
    for (const char* title :
         {"Lirevo", "Lirevo (webview) \xE2\x80\x94 Settings", "Lirevo \xE2\x80\x94 Now Reading"}) {
        // The main window's plain title and the two longer forms with a dash must all be
        // recognised as the program's own.
        pass(fake.desktop->add_window(title), 1.0);
    }
    pass(std::nullopt, 1.0);
    EXPECT_EQ(state.last_external_hwnd.get(), outside);
    EXPECT_DOUBLE_EQ(state.last_external_hwnd_time, seen) << "the outside window keeps its time";
    EXPECT_EQ(queue(), std::vector<WindowHandle>{outside});
    // Neither no window nor a handle the desktop does not know counts as the program's own.
    EXPECT_FALSE(api._is_own_window(std::nullopt));
    EXPECT_FALSE(api._is_own_window(WindowHandle(0xdead))) << "a window whose title cannot be read";
}

TEST_F(ToolbarApiTest, TitleIsOnlyAskedWhenTheForegroundChanges) {
    const WindowHandle a = fake.desktop->add_window("Editor"),
                       own = fake.desktop->add_window("Lirevo");
    // 81 passes with three changes of foreground, to a, to own and back to a, so three title
    // queries. A repeated pass has to reuse the earlier answer.
    for (int i = 0; i < 40; ++i) pass(a);
    for (int i = 0; i < 40; ++i) pass(own);
    pass(a);
    EXPECT_EQ(fake.desktop->title_queries, 3);
    EXPECT_EQ(state.last_external_hwnd_time, clock.wall_seconds()) << "still refreshed every pass";
}

TEST_F(ToolbarApiTest, ReadyPushesStatusAndLockedPlaybackAndReturnsTheStartRecord) {
    WindowOptions options;
    options.title = "Lirevo";
    auto window = std::static_pointer_cast<fake::FakeWebWindow>(fake.web->create_window(options));
    // This API has a window, so its pushes can be read back; the fixture's API has none.
    ToolbarApi toolbar{state, [window] { return window; }, nullptr, *fake.desktop, speech, clock};
    // Speed, hotkey and stored layout are put in place before ready, because the record is a
    // picture of that moment.
    state.speed = 210;
    state.set_hotkey("f9");
    testing::write_file(dir.path() / "config" / SETTINGS_FILE,
                        R"({"toolbar_layout": [{"id": "play", "hidden": false}]})");
    Json record = toolbar.invoke("ready", Json::array());
    EXPECT_EQ(record["speed"], 210);
    EXPECT_EQ(record["volume"], 100);
    // The hotkey is stored as "f9" and shown in capitals inside the tooltip.
    EXPECT_EQ(record["texts"]["tooltips"]["play"], "Play (F9)");
    EXPECT_EQ(record["toolbar_layout"], Json::parse(R"([{"id": "play", "hidden": false}])"));
    const auto patches = window->patches();
    // The order is part of the check: status, playback, then theme. The first two are compared as
    // text, so the order of their members counts too.
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0], R"({"status":{"text":"Ready - mark text to read","is_error":false}})");
    EXPECT_EQ(patches[1], R"({"playback":{"locked":true}})");
    // Then the look of the active theme (none stored: Pirate), with its dark title bar.
    const Json theme = Json::parse(patches[2]);
    EXPECT_EQ(theme["theme"]["theme_id"], "pirate");
    EXPECT_EQ(theme["theme"]["tokens"]["bg"], "#0E0804");
    EXPECT_EQ(window->dark_title_bar(), std::optional<bool>(true));
}

TEST_F(ToolbarApiTest, PageCallsReachTheOperationsAndBadArgumentsAreRefused) {
    for (const char* name : {"ready", "hotkey_fired", "track_last_external_window", "load_voices",
                             "set_voice", "preview_voice", "set_speed", "stop_preview",
                             "resize_to_content", "minimize", "move_by", "close_app"}) {
        EXPECT_TRUE(api.has_method(name)) << name;
    }
    // An ordinary C++ caller can use this method, but the page must not reach it.
    EXPECT_FALSE(api.has_method("_is_own_window"));

    const WindowHandle editor = fake.desktop->add_window("Editor");
    fake.desktop->set_foreground(editor);
    // A method that returns nothing answers "null"; that it ran shows in the recorded window.
    EXPECT_EQ(api.invoke_text("track_last_external_window", "[]"), "null");
    EXPECT_EQ(state.last_external_hwnd.get(), editor);

    // Covers arguments of the wrong kind, too few of them, and one given to a method that takes
    // none.
    const std::pair<const char*, const char*> refused[] = {
        {"set_voice", "[5]"},           {"set_voice", "[]"},
        {"preview_voice", "[null]"},    {"resize_to_content", "[\"300\", 100]"},
        {"resize_to_content", "[300]"}, {"track_last_external_window", "[true]"},
    };
    for (const auto& [method, args] : refused) {
        // A refused call answers just like a successful one, so the page gets no error and the
        // reason is found only in the log.
        EXPECT_EQ(api.invoke_text(method, args), "null") << method << " " << args;
    }
    const std::string log = testing::read_file(dir.path() / "config" / LOG_FILE);
    EXPECT_NE(
        log.find("Refused call from the toolbar page: set_voice: argument 1 has the wrong kind"),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find("Refused call from the toolbar page: resize_to_content: takes 2 arguments, got 1"),
        std::string::npos)
        << log;
}

TEST_F(ToolbarApiTest, SpeedIsCutToAWholeNumberSavedAndMirroredIntoTheActiveProfile) {
    // Both profiles start at 160, and the active one is the second, at index 1. A change written
    // to the wrong profile would therefore show.
    Json document = load_settings();
    document["toolbar_profiles"] = Json::parse(R"([{"name": "School", "speed": 160},
                                                   {"name": "Work", "speed": 160}])");
    document["active_toolbar_profile"] = "Work";
    save_settings(document);

    // Each case runs after the previous one; none means the previous speed stays everywhere.
    struct Case {
        std::string args;
        std::optional<int> speed;
    } cases[] = {
        {"[172.9]", 172},
        {"[250]", 250},
        {"[99.999]", 99},
        {"[1e300]", std::nullopt},
        {R"(["fast"])", std::nullopt},
        {"[null]", std::nullopt},
        {"[]", std::nullopt},
        {"[200, 1]", std::nullopt},
        {"[-0.5]", 0},
    };
    int expected = 160;
    // Fractions are cut towards zero: 172.9 gives 172, and -0.5 gives 0, not -1. 1e300 does not
    // fit a whole number and is refused. After 99 come five refused calls that leave 99 in the
    // state, the settings and the active profile, until the last case sets 0.
    for (const auto& c : cases) {
        if (c.speed) expected = *c.speed;
        EXPECT_EQ(api.invoke_text("set_speed", c.args), "null") << c.args;
        EXPECT_EQ(state.speed.load(), expected) << c.args;
        // Read from the settings anew after each call, so the save has to have happened by the
        // time the call returns.
        const Json stored = load_settings();
        EXPECT_EQ(stored["speed"], expected) << c.args;
        EXPECT_EQ(stored["toolbar_profiles"][1]["speed"], expected) << c.args;
        EXPECT_EQ(stored["toolbar_profiles"][0]["speed"], 160) << "only the active profile";
    }
}

TEST_F(ToolbarApiTest, TheNextPreviewTakesTheNewSpeed) {
    // The page's key for this voice is its id with "windows::" in front.
    fake.local_voice->voice_list =
        std::vector<LocalVoiceInfo>{{"gmw/en-GB-x-rp", "English RP", {"en-GB"}}};
    // The online list fails, so loading has to manage with the local voice alone.
    synthesizer.voice_list_fails = true;
    api.load_voices();
    api.set_speed(300.4);
    api.preview_voice("windows::gmw/en-GB-x-rp");
    ASSERT_TRUE(api.preview_thread());
    // The preview speaks on its own thread; what was spoken may be read only after it has ended.
    ASSERT_TRUE(api.preview_thread()->wait_for(std::chrono::seconds(5)));
    const auto spoken = fake.local_voice->spoken();
    ASSERT_EQ(spoken.size(), 1u);
    // 300.4 is cut to 300 and then converted to the local voice's rate.
    EXPECT_EQ(spoken[0].rate_wpm, local_rate_for_speed(300));
}

TEST_F(ToolbarApiTest, APreviewThatCouldNotSpeakItsVoiceSaysSoInTheStatus) {
    fake.local_voice->voice_list =
        std::vector<LocalVoiceInfo>{{"gmw/en-GB-x-rp", "English RP", {"en-GB"}}};
    api.load_voices();
    struct Case {
        const char* key;
        bool online_fails;
        bool failed;
    } cases[] = {
        {"windows::gmw/en-GB-x-rp", false, false},
        {"edge::en-US-AriaNeural", false, false},
        // The default local voice speaks instead: still a failed preview of that voice.
        {"edge::en-US-AriaNeural", true, true},
    };
    for (const Case& c : cases) {
        // Put back before each preview, so the status compared below comes from this preview.
        state.status_text.set("Ready - mark text to read");
        // 1 makes the online voice fail, 0 lets it speak.
        synthesizer.fail_from = c.online_fails ? 1 : 0;
        api.preview_voice(c.key);
        ASSERT_TRUE(api.preview_thread());
        ASSERT_TRUE(api.preview_thread()->wait_for(std::chrono::seconds(5)));
        // Compares two truths, so a preview that succeeded must also not leave the failure text
        // behind.
        EXPECT_EQ(state.status_text.get() == status::PREVIEW_FAILED, c.failed) << c.key;
    }
}

// What a read freed goes back to the system once it is over: once per read, after its
// reading thread has ended (its text and its last steps go with the thread), and not at all
// without a process service.
TEST_F(ToolbarApiTest, AReadThatIsOverGivesItsFreedMemoryBack) {
    auto process = std::make_unique<fake::FakeProcessControl>();
    // Taken before the pointer moves into the platform; the object stays where it is, so the
    // reference remains good until the platform drops it.
    fake::FakeProcessControl& releases = *process;
    fake.platform.process = std::move(process);
    auto toolbar = std::make_unique<ToolbarApi>(
        state, [] { return std::shared_ptr<WebWindow>(); }, nullptr, fake.platform, speech, clock);
    // -1 means no release has happened yet, so a missing release cannot pass for one made after
    // the thread ended.
    std::atomic<int> reading_alive{-1};
    // Looks at the reading thread at the very moment of the release, since afterwards it would
    // have ended anyway.
    releases.on_release = [&] {
        const auto reading = state.reading_thread.get();
        reading_alive = reading && reading->is_alive() ? 1 : 0;
    };
    auto wait_for_releases = [&](int count) {
        // Waits up to about five seconds, 2500 times 2 ms, and returns the count so that a failure
        // shows how far it got.
        for (int i = 0; i < 2500 && releases.memory_releases < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return releases.memory_releases.load();
    };
    // The number of the read is also the total of releases expected after it.
    for (int read = 1; read <= 2; ++read) {
        fake.clipboard->put("A short text to read, number " + std::to_string(read) + ".");
        toolbar->play();
        EXPECT_EQ(wait_for_releases(read), read) << "read " << read;
        EXPECT_EQ(reading_alive, 0) << "released while the reading thread still ran";
    }
    // The API is gone before the last count, so a release too many, made late or at its end, would
    // be seen.
    toolbar.reset();
    EXPECT_EQ(releases.memory_releases, 2);

    // Destroys the object behind the reference, so nothing may use it from here on.
    fake.platform.process.reset();
    ToolbarApi without{
        state, [] { return std::shared_ptr<WebWindow>(); }, nullptr, fake.platform, speech, clock};
    fake.clipboard->put("Read without a process service.");
    without.play();  // nothing to release through; the read still ends
}

}  // namespace
}  // namespace lirevo
