// What the text tools share beyond read-aloud: the results and failures their screen reader
// says, and the text marked in another application that a newly opened tool starts from.

#include "tools/tool_dialog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "fake_synthesizer.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "platform/fake/fake_platform.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"
#include "tools/summary_api.hpp"
#include "tools/translate_api.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using Said = fake::FakeWebWindow::Announcement;

// Polls every 2 ms on the steady clock, so a change of the system time cannot shorten or stretch
// the wait. The condition is looked at before the deadline, so one that already holds succeeds
// even with a timeout of zero.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(AnnouncedResult, LabelAndTheResultFoldedAndCut) {
    // The loop leaves a blank at the very end, index 299, so the first 299 characters are the
    // longest stretch that ends on a whole word.
    const std::string words60 = [] {
        std::string text;
        for (int i = 0; i < 60; ++i) text += "word ";
        return text;
    }();  // 300 characters, a blank every fifth
    struct Case {
        const char* name;
        std::string result;
        std::string said;
    };
    // The bound is 300 characters of folded text, without the label. The 300 characters of words60
    // lose their last blank to folding and stay whole at 299. With "tail" added they are 304, so
    // the cut falls back to the blank at index 299. 400 times x has no blank to fall back to and
    // is cut at 300.
    const Case cases[] = {
        {"short", "Hallo Welt", "Translation: Hallo Welt"},
        {"white space folded", "  one\n\ntwo\tthree  ", "Translation: one two three"},
        {"blank: the label alone", " \n ", "Translation"},
        {"exactly the bound is kept whole", words60.substr(0, 300),
         "Translation: " + words60.substr(0, 299)},
        {"longer: cut at the last blank, then an ellipsis", words60 + "tail",
         "Translation: " + words60.substr(0, 299) + "\u2026"},
        {"no blank near the bound: cut at the bound", std::string(400, 'x'),
         "Translation: " + std::string(300, 'x') + "\u2026"},
        {"characters, not bytes",
         std::string(150, 'a') + std::string(40, ' ') +
             [] {
                 std::string s;
                 // Each of these characters takes two bytes in UTF-8, so a bound counted in bytes
                 // would cut far earlier. The 40 blanks before them fold to one, which leaves 150
                 // + 1 + 200 = 351 characters.
                 for (int i = 0; i < 200; ++i) s += "\u00e9";
                 return s;
             }(),
         "Translation: " + std::string(150, 'a') + " " +
             [] {
                 std::string s;
                 // 150 + 1 + 149 = 300, the bound. The only blank lies at index 150, too far back
                 // to be taken as the place to cut.
                 for (int i = 0; i < 149; ++i) s += "\u00e9";
                 return s;
             }() +
             "\u2026"},
    };
    // The cases share no state, so EXPECT is enough and one failure does not hide the others.
    for (const Case& c : cases) {
        EXPECT_EQ(announced_result("Translation", c.result), c.said) << c.name;
    }
}

// A translation and a summary dialog with a window each, a toolbar API on the fake platform
// for the capture, and a text editor that copies its selection when it is in front.
class ToolDialogTest : public ::testing::Test {
  protected:
    // Settings and language data go below the temporary folder first, because the translator, the
    // window and the toolbar made later work on top of them.
    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        configure_localization(dir.path() / "data", clock);
        set_online_translator([this](const std::string& text, const std::string&,
                                     const std::string& target) -> OnlineTranslation {
            // Looked up at each call, so a test can switch between success and failure while a
            // dialog exists. A success returns the target language before the text, which shows
            // that both arrived: "Good morning" to "de" gives "de:Good morning".
            if (translation_fails) throw TranslationError(*translation_fails, "refused");
            return OnlineTranslation{target + ":" + text, "en"};
        });
        WindowOptions options;
        options.title = "Lirevo (webview) \u2014 Translate";
        options.page = "dialogs/translate.html";
        window = std::static_pointer_cast<fake::FakeWebWindow>(fake.web->create_window(options));
        editor = fake.desktop->add_window("notes.txt - Editor");
        own = fake.desktop->add_window("Lirevo");
        // Stands for the other application's answer to the copy keys. It blocks while hold_copy is
        // set, which lets a test place the copy after the page's ready call; after five seconds it
        // goes on regardless.
        fake.clipboard->on_copy_shortcut = [this](const std::string&) {
            std::unique_lock lock(mutex);
            copy_may_go.wait_for(lock, 5s, [this] { return !hold_copy; });
            // The program has to bring the editor to the front before it copies, otherwise nothing
            // arrives. With nothing marked the clipboard is left as it was, as in an editor
            // without a selection.
            if (fake.desktop->foreground_window() == editor && marked) fake.clipboard->put(*marked);
        };
    }
    // A held copy is released first, so that ending the background work does not have to sit out
    // the five seconds. The translator is taken away because its lambda points into this fixture.
    void TearDown() override {
        release_copy();
        if (toolbar) toolbar->end_background_work();
        set_online_translator({});
        configure_localization({});
    }
    // The toolbar's API, as the window manager holds it; the editor was in front just before
    // the toolbar.
    void with_toolbar() {
        // Built on the whole platform, since the capture needs the keyboard and the clipboard
        // besides the desktop.
        toolbar = std::make_shared<ToolbarApi>(
            state, [] { return std::shared_ptr<WebWindow>(); }, &manager, fake.platform, speech,
            clock);
        manager.toolbar_api.set(toolbar);
        // The second pass sees the program's own window and records nothing, so the editor stays
        // the last outside window although it is no longer in front. That is the situation when a
        // tool is opened from the toolbar.
        fake.desktop->set_foreground(editor);
        toolbar->track_last_external_window();
        fake.desktop->set_foreground(own);
        toolbar->track_last_external_window();
    }
    // Both kinds of dialog get the fixture's one window, so their announcements, patches and shows
    // can be read in one place.
    DialogInputs inputs() {
        return DialogInputs{state,
                            manager,
                            [] { return std::shared_ptr<WebWindow>(); },
                            [this] { return std::shared_ptr<WebWindow>(window); },
                            [] {},
                            {}};
    }
    // The flag changes under the mutex that the waiting copy checks it with, so the wake-up cannot
    // be missed. Calling it again does no harm, which TearDown relies on.
    void release_copy() {
        {
            std::lock_guard lock(mutex);
            hold_copy = false;
        }
        copy_may_go.notify_all();
    }
    // Without a toolbar there is nothing to wait for, so this holds at once.
    bool captured() const { return !toolbar || toolbar->background_work() == 0; }
    // Gathers the values pushed under one top-level key, oldest first. The window keeps its
    // patches, so a test that opens several dialogs has to compare with the count from before.
    std::vector<Json> patches_with(const char* key) const {
        std::vector<Json> out;
        for (const auto& text : window->patches()) {
            const Json patch = Json::parse(text);
            if (patch.contains(key)) out.push_back(patch[key]);
        }
        return out;
    }

    // The order of the members matters: the platform needs the folder, the state the clock, and
    // the speech engine the platform, the synthesizer and the clock. They are destroyed in the
    // reverse order.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock;
    RuntimeState state{clock};
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path(), clock};
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    SpeechServices speech{engine, catalogue};
    WindowManager manager{state, [] { return std::shared_ptr<WebWindow>(); }};
    std::shared_ptr<ToolbarApi> toolbar;
    std::shared_ptr<fake::FakeWebWindow> window;
    WindowHandle editor = 0, own = 0;
    // Empty lets the translator answer; a value makes it throw an error of that kind.
    std::optional<TranslationError::Kind> translation_fails;
    // Guards hold_copy, which the test changes while the copy may be waiting on another thread.
    std::mutex mutex;
    std::condition_variable copy_may_go;
    bool hold_copy = false;
    std::optional<std::string> marked;
};

// Each result is said once, labelled in the interface language; a failure urgently, as the
// page words it.
TEST_F(ToolDialogTest, ResultsAndFailuresAreSaid) {
    // The flag in Said is true for an urgent announcement. Each run builds its own dialog and
    // drops it at the end.
    struct Case {
        const char* name;
        std::string language;
        std::function<void()> run;
        Said said;
    };
    const Case cases[] = {
        {"a translation",
         "en",
         [this] {
             TranslateApi api(inputs(), nullptr);
             (void)api.translate("Good morning", "en", "de");
         },
         {"Translation: de:Good morning", false}},
        {"a translation, labelled in German",
         "de",
         [this] {
             TranslateApi api(inputs(), nullptr);
             (void)api.translate("Good morning", "en", "fr");
         },
         {get_text("translation", "de") + ": fr:Good morning", false}},
        {"the service out of reach",
         "en",
         [this] {
             translation_fails = TranslationError::Kind::unreachable;
             TranslateApi api(inputs(), nullptr);
             // The failure is both said and thrown on to the caller; the announcement does not
             // replace the exception.
             EXPECT_THROW((void)api.translate("Good morning", "en", "de"), std::runtime_error);
         },
         {"No connection - check your network", true}},
        {"an error of the service",
         "en",
         [this] {
             translation_fails = TranslationError::Kind::refused;
             TranslateApi api(inputs(), nullptr);
             EXPECT_THROW((void)api.translate("Good morning", "en", "de"), std::runtime_error);
         },
         {get_text("service_error", "en"), true}},
        {"a summary",
         "en",
         [this] {
             SummaryApi api(inputs(), nullptr);
             (void)api.summarize("The river rose in the night.", 1);
         },
         {"Summary: The river rose in the night.", false}},
        {"no summary",
         "en",
         [this] {
             // Unlike a failed translation, a text of blanks throws nothing here; the caller
             // learns of it without an exception, and the screen reader is told.
             SummaryApi api(inputs(), nullptr);
             (void)api.summarize("   ", 4);
         },
         {"Could not summarize this text.", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases set a failure, which would otherwise spill into the cases after them.
        translation_fails.reset();
        state.app_language.set(c.language);
        // The window is shared by all cases and keeps what was said, so one more than before means
        // said exactly once.
        const auto before = window->announcements().size();
        c.run();
        const auto all = window->announcements();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back(), c.said);
    }
}

// The text marked in the editor when a text tool opens: in the ready record when it was
// copied by then, else pushed once the page is ready; the copy is scrubbed from the
// clipboard, and the dialog is brought back to the front.
TEST_F(ToolDialogTest, TheTextMarkedElsewhereFillsANewTextTool) {
    with_toolbar();
    marked = "Marked in the editor.";
    // Read before the dialog is built, because its constructor starts the capture that later shows
    // the window again.
    const int shows = window->show_count();
    TranslateApi api(inputs(), nullptr);
    // Waiting before ready puts the copy first, so the text has to travel in the ready record and
    // must not be pushed as well.
    ASSERT_TRUE(wait_until([this] { return captured(); }));
    EXPECT_EQ(api.ready().value["initial_text"], "Marked in the editor.");
    EXPECT_TRUE(patches_with("marked_text").empty()) << "given twice";
    // A clipboard without text and one with an empty text both count as scrubbed.
    EXPECT_EQ(fake.clipboard->text().value_or(""), "") << "the copy stayed on the clipboard";
    EXPECT_GT(window->show_count(), shows) << "the dialog was not brought back";
}

TEST_F(ToolDialogTest, AFillCopiedAfterThePageWasReadyIsPushed) {
    with_toolbar();
    marked = "Copied late.";
    {
        // Set before the dialog exists, so the capture cannot slip past the hold.
        std::lock_guard lock(mutex);
        hold_copy = true;
    }
    SummaryApi api(inputs(), nullptr);
    // The copy is still held here, so ready must return without it and give an empty text.
    EXPECT_EQ(api.ready().value["initial_text"], "") << "the page waited for the copy";
    release_copy();
    ASSERT_TRUE(wait_until([this] { return captured(); }));
    // The whole list is compared: one push and no second one.
    EXPECT_EQ(patches_with("marked_text"), std::vector<Json>{Json("Copied late.")});
}

// Nothing is filled when nothing is marked outside the program: the clipboard's older content
// is never taken, and without a toolbar API nothing is copied at all.
TEST_F(ToolDialogTest, NothingMarkedFillsNothing) {
    struct Case {
        const char* name;
        bool toolbar;
        std::optional<std::string> marked;
    };
    // In the last case a text is marked on purpose: if anything were copied without a toolbar, it
    // would turn up in the record.
    const Case cases[] = {
        {"nothing marked, an older copy on the clipboard", true, std::nullopt},
        {"only white space marked", true, " \n "},
        {"no toolbar API", false, "Marked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both holders of the previous case's toolbar let go, so the last case really runs without
        // one.
        manager.toolbar_api.set(nullptr);
        toolbar.reset();
        if (c.toolbar) with_toolbar();
        marked = c.marked;
        fake.clipboard->put("Copied last week.");
        // Keys and patches add up over the cases, hence the counts taken before the dialog opens.
        const auto keys = fake.keyboard->sent().size();
        const auto pushed = patches_with("marked_text").size();
        TranslateApi api(inputs(), nullptr);
        ASSERT_TRUE(wait_until([this] { return captured(); }));
        EXPECT_EQ(api.ready().value["initial_text"], "");
        EXPECT_EQ(patches_with("marked_text").size(), pushed);
        if (!c.toolbar) {
            EXPECT_EQ(fake.keyboard->sent().size(), keys) << "copied without a toolbar";
        }
        // With nothing marked the copy handler puts nothing on the clipboard, so the older text
        // has to be there unchanged at the end.
        if (!c.marked) {
            EXPECT_EQ(fake.clipboard->text(), "Copied last week.");
        }
        // The next case drops this toolbar, and TearDown only reaches the one held last.
        if (c.toolbar) toolbar->end_background_work();
    }
}

}  // namespace
}  // namespace lirevo
