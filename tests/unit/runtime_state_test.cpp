/*
 * Checks the state shared between the application and its pages, and the way changes to it reach a
 * page. The text tables are compared by content and order, because the pages are given them as
 * ordered records. The state object is checked for its starting values, its bounded activity list,
 * its hotkey fallback and its behaviour when one thread writes while another reads. The last tests
 * send patches to fake windows and look at the scripts that arrive, or at their absence when a
 * window cannot take them.
 */
#include "core/bridge/runtime_state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

TEST(ToolbarTexts, PlayTooltipShowsTheHotkeyUpperCased) {
    // An empty hotkey falls back to F8 in the tooltip too, and upper-casing covers the whole
    // combination, not just its last key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Play (F8)"},
        {"F8", "Play (F8)"},
        {"f8", "Play (F8)"},
        {"ctrl+alt+r", "Play (CTRL+ALT+R)"},
    };
    for (const auto& [hotkey, tooltip] : cases) {
        EXPECT_EQ(toolbar_texts("en", hotkey)["tooltips"]["play"], tooltip) << hotkey;
    }
    // Leaving the hotkey out gives the same tooltip as passing an empty one.
    EXPECT_EQ(toolbar_texts("en")["tooltips"]["play"], "Play (F8)");
}

TEST(ToolbarTexts, RecordHoldsCaptionsInToolbarOrderAndEveryTooltip) {
    Json texts = toolbar_texts("en", "f8");
    std::vector<std::string> ids, captions;
    // The keys are walked in stored order and compared as a vector, so a button out of place fails
    // as surely as a missing one.
    for (auto it = texts["captions"].begin(); it != texts["captions"].end(); ++it) {
        ids.push_back(it.key());
        captions.push_back(it.value());
    }
    EXPECT_EQ(ids, std::vector<std::string>(std::begin(TOOLBAR_BUTTON_IDS),
                                            std::end(TOOLBAR_BUTTON_IDS)));
    EXPECT_EQ(captions,
              (std::vector<std::string>{"Play", "Stop", "Pause", "Speed", "Voice", "Dictionary",
                                        "Translate", "Summarize", "OCR", "Write", "Settings"}));
    const Json& tips = texts["tooltips"];
    EXPECT_EQ(tips.size(), 11u);
    EXPECT_EQ(tips["stop"], "Stop");
    EXPECT_EQ(tips["pause"], "Pause/Resume");
    EXPECT_EQ(tips["speed"], "Adjust reading speed");
    EXPECT_EQ(tips["voice"], "Select language & voice");
    EXPECT_EQ(tips["dictionary"], "Search clipboard text");
    EXPECT_EQ(tips["translate"], "Translate selected or typed text");
    EXPECT_EQ(tips["summarize"], "Summarize a long text down to key sentences");
    EXPECT_EQ(tips["ocr"], "Read text out of a screenshot or image");
    EXPECT_EQ(tips["write"], "Read while writing mode");
    EXPECT_EQ(tips["settings"], "Settings");
    EXPECT_EQ(texts["reading_speed"], "Reading speed");
    EXPECT_EQ(texts["wpm"], "wpm");
    EXPECT_EQ(texts["language"], "Language");
    EXPECT_EQ(texts["voice"], "Voice") << "written as the Language label beside it";
    EXPECT_EQ(texts["recently_read"], "Recently read");
    EXPECT_EQ(texts["nothing_read_yet"], "Nothing read yet");
    // The window controls, the grip, the slider's value and the preview button are named
    // from the table too.
    EXPECT_EQ(texts["minimize"], "Minimize");
    EXPECT_EQ(texts["close"], "Close");
    EXPECT_EQ(texts["move_toolbar"], "Move toolbar with the arrow keys");
    // The placeholder stays in the text for the receiver to fill in, and it has to survive
    // translation unchanged, as the French text below shows.
    EXPECT_EQ(texts["words_per_minute"], "{speed} words per minute");
    EXPECT_EQ(texts["preview_voice"], "Preview");
    EXPECT_EQ(texts["stop_preview"], "Stop preview");
    EXPECT_EQ(toolbar_texts("de")["minimize"], "Minimieren");
    EXPECT_EQ(toolbar_texts("fr")["words_per_minute"], "{speed} mots par minute");
}

TEST(DialogChromeTexts, NoListGivesExactlyTheSharedDialogKeys) {
    // Leaving the list out and passing {} must give the same full set of shared keys.
    for (const Json& texts : {dialog_chrome_texts("en"), dialog_chrome_texts("en", {})}) {
        ASSERT_EQ(texts.size(), 37u);
        std::vector<std::string> keys;
        for (auto it = texts.begin(); it != texts.end(); ++it) keys.push_back(it.key());
        // The comparison is by vector, so the order of the keys is checked along with their names.
        EXPECT_EQ(keys, detail::DIALOG_TEXT_KEYS);
        EXPECT_EQ(texts["close"], "Close");
        EXPECT_EQ(texts["swap_languages"], "Swap languages");
    }
}

TEST(DialogChromeTexts, AGivenListIsUsedAndUnknownKeysAreTheirOwnText) {
    Json texts = dialog_chrome_texts("en", {"copy", "no_such_key"});
    // An unknown key comes back as its own text, so the record still has an entry for each key
    // asked for.
    EXPECT_EQ(texts, (Json{{"copy", "Copy"}, {"no_such_key", "no_such_key"}}));
}

TEST(RuntimeState, InitialValues) {
    RuntimeState state;
    EXPECT_EQ(state.speed, 160);
    EXPECT_EQ(state.volume, 100);
    EXPECT_EQ(state.status_text.get(), "Ready - mark text to read");
    EXPECT_EQ(state.app_language.get(), "en");
    EXPECT_FALSE(state.selected_voice_profile.get().has_value());
    const HotkeyTable hotkeys = state.hotkeys.get();
    ASSERT_EQ(hotkeys.size(), 10u);
    // play_stop comes first and is the one operation with a key at the start; the loop below
    // expects the other nine to be empty.
    EXPECT_EQ(hotkeys[0], (std::pair<std::string, std::string>{"play_stop", "f8"}));
    for (size_t i = 1; i < hotkeys.size(); ++i)
        EXPECT_EQ(hotkeys[i].second, "") << hotkeys[i].first;
}

TEST(RuntimeState, SessionStartTakesTheClock) {
    testing::FakeClock clock;
    RuntimeState state(clock);
    EXPECT_DOUBLE_EQ(state.session_started_at, clock.wall_seconds());
}

TEST(RuntimeState, FlowKeepsTheLastTwentyWhileCountsKeepEverything) {
    RuntimeState state;
    const char* features[] = {"play", "translate", "dictionary", "summarize", "ocr"};
    // The 25 calls go round the five features five times. The flow keeps calls 5 to 24 counted
    // from 0, so it starts with features[0], play, and ends with features[4], ocr.
    for (int i = 0; i < 25; ++i) state.record_session_activity(features[i % 5]);
    SessionStats stats = state.session_stats.get();
    ASSERT_EQ(stats.flow.size(), 20u);
    EXPECT_EQ(stats.flow.front(), "play") << "the first five were dropped";
    EXPECT_EQ(stats.flow.back(), "ocr");
    long total = 0;
    // The counts are not trimmed with the flow: each feature still has 5, which adds up to all 25
    // calls.
    for (const auto& [feature, count] : stats.feature_counts) {
        EXPECT_EQ(count, 5) << feature;
        total += count;
    }
    EXPECT_EQ(total, 25);
}

TEST(RuntimeState, PlayStopHotkeyFallsBackToF8) {
    RuntimeState state;
    EXPECT_EQ(state.hotkey(), "f8");
    state.set_hotkey("ctrl+alt+r");
    EXPECT_EQ(state.hotkey(), "ctrl+alt+r");
    // An empty hotkey is not an unbound one here: reading it gives the default f8 again.
    state.set_hotkey("");
    EXPECT_EQ(state.hotkey(), "f8");
    // This replaces the whole table, so play_stop is absent, not empty, and the fallback has to
    // cover that too.
    state.hotkeys.set({{"pause", "f9"}});
    EXPECT_EQ(state.hotkey(), "f8") << "a table without play_stop";
}

TEST(RuntimeState, SharedFieldsStayWholeUnderConcurrentUse) {
    RuntimeState state;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // The two texts differ in both length and letter, so a read that mixed an old value
            // with a new one would match neither.
            state.status_text.set(i % 2 ? std::string(64, 'a') : std::string(32, 'b'));
            // Adding and trimming happen in one `with` call. The reader checks the size limit at
            // the same time, so it must not see the queue between the two steps.
            state.recent_external_hwnds.with([i](auto& queue) {
                queue.emplace_back(WindowHandle(i), double(i));
                while (queue.size() > RuntimeState::RECENT_WINDOWS_MAX) queue.pop_front();
            });
            state.record_session_activity("play");
            state.speed = 100 + i % 50;
        }
        stop = true;
    });
    // The reader runs until the writer has finished its 2000 rounds. It may get in before the
    // first write, which is why the initial status text is accepted as well.
    while (!stop) {
        const std::string text = state.status_text.get();
        ASSERT_TRUE(text == std::string(64, 'a') || text == std::string(32, 'b') ||
                    text == "Ready - mark text to read");
        ASSERT_LE(state.recent_external_hwnds.get().size(), RuntimeState::RECENT_WINDOWS_MAX);
        ASSERT_LE(state.session_stats.get().flow.size(), RuntimeState::FLOW_MAX);
    }
    // The writer uses `state` and `stop` by reference, so it has to end before they go out of
    // scope.
    writer.join();
}

TEST(PushState, EvaluatesTheApplyCallWithAsciiJson) {
    fake::FakeWebToolkit toolkit;
    WindowOptions options;
    options.title = "Lirevo";
    auto window = std::static_pointer_cast<fake::FakeWebWindow>(toolkit.create_window(options));
    push_state(window, {{"status", {{"text", "Gr\u00fc\u00dfe"}, {"is_error", false}}}});
    ASSERT_EQ(window->scripts().size(), 1u);
    EXPECT_EQ(window->scripts()[0],
              "window.__lirevo_apply_state({\"status\":{\"text\":\"Gr\\u00fc\\u00dfe\",\"is_"
              "error\":false}})");
}

TEST(PushState, NullClosingOrUnloadedWindowsAreQuietlySkipped) {
    testing::TempDir dir;
    // The log is placed in this directory, so the check at the end can tell that none of the
    // skipped pushes wrote to it.
    configure_persistence(dir.path(), nullptr, {});
    push_state(nullptr, {{"status", {{"text", "x"}}}});

    fake::FakeWebToolkit toolkit;
    auto unloaded = std::static_pointer_cast<fake::FakeWebWindow>(toolkit.create_window({}));
    // The window exists but its page has not loaded, so the patch is dropped and no script is run.
    unloaded->page_loaded = false;
    push_state(unloaded, {{"is_paused", true}});
    EXPECT_TRUE(unloaded->scripts().empty());

    auto closing = std::static_pointer_cast<fake::FakeWebWindow>(toolkit.create_window({}));
    std::shared_ptr<fake::FakeWebWindow> keep = closing;
    // This push is made from inside the closing handler, while the window is on its way out.
    closing->set_closing_handler([keep] { push_state(keep, {{"is_paused", false}}); });
    closing->destroy();
    push_state(closing, {{"is_paused", true}});
    // The push from the closing handler may or may not arrive, so one script is allowed. The push
    // after destroy() would be a second.
    EXPECT_LE(closing->scripts().size(), 1u) << "nothing after the window has gone";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / LOG_FILE)) << "nothing is logged";
}

}  // namespace
}  // namespace lirevo
