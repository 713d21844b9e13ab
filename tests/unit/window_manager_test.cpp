// The dialog window manager on the fake web toolkit, walking the window table: the table
// against the pages that exist, one window per row, show-or-recreate, close steps off the
// closing event, closing everything, the repaint of every window, the program-wide switches,
// and the exam-mode refusals. The dialogs' own pages are stood in for by a test script API.

#include "core/shell/window_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <thread>

#include "core/bridge/script_bridge.hpp"
#include "core/shell/window_placement.hpp"
#include "fake_synthesizer.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "platform/fake/fake_platform.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"
#include "tools/dialog_apis.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Stands in for a dialog's script API: keeps what it was given and can close its window.
class TestDialogApi final : public ScriptApi {
  public:
    // The API is made before its window, because the window's options carry the API. So "close"
    // asks `get_window` at the moment of the call, not here, and does nothing when it gets an
    // empty pointer.
    explicit TestDialogApi(const DialogInputs& inputs)
        : ScriptApi("test dialog"),
          arguments(inputs.arguments),
          get_window(inputs.get_window),
          close_step(inputs.close_step) {
        expose("close", [this]() {
            if (auto window = get_window()) window->destroy();
        });
    }
    // A copy of what the manager handed over at creation. A later open of the same dialog does not
    // change it, which is how tests tell a reused window from a new one.
    DialogArguments arguments;
    std::function<std::shared_ptr<WebWindow>()> get_window;
    std::function<void()> close_step;
};

// Keeps close steps in a queue until the test runs them, so it can see what happens between
// the closing event and the close step.
class QueuedCloseManager final : public WindowManager {
  public:
    using WindowManager::WindowManager;
    // Takes the place of the base class's way of running close steps. Nothing runs until
    // `run_queued`, so a test can look at the manager while a window is dead but not yet
    // forgotten.
    void _defer(std::function<void()> work) override { queued.push_back(std::move(work)); }
    // Runs steps in the order they were queued. The loop checks the queue again after each step,
    // so work queued by a step runs in the same call.
    void run_queued() {
        while (!queued.empty()) {
            // The step is moved out and popped before it runs. While it runs the queue no longer
            // holds it, so a step that looks at the queue or adds to it cannot cause itself to run
            // twice.
            auto work = std::move(queued.front());
            queued.pop_front();
            work();
        }
    }
    // Public so that tests can check how many steps a closing left behind, which is one per closed
    // window.
    std::deque<std::function<void()>> queued;
};

// A window whose destruction fails.
class FailingWindow final : public WebWindow {
  public:
    // Every operation but `destroy` reports success, so a failure seen by a test can come from
    // nowhere else.
    bool show() override { return true; }
    bool hide() override { return true; }
    bool minimize() override { return true; }
    bool resize(int, int) override { return true; }
    bool move(int, int) override { return true; }
    bool set_on_top(bool) override { return true; }
    bool set_dark_title_bar(bool) override { return true; }
    std::optional<Rect> rect() override { return Rect{0, 0, 1, 1}; }
    bool evaluate_script(const std::string&) override { return true; }
    bool apply_state(const std::string&) override { return true; }
    // Throws instead of returning an error, so the caller has to catch it to go on with the
    // remaining windows.
    void destroy() override { throw std::runtime_error("cannot destroy"); }
    // Stays true for good, so the manager sees an open window that still has to be closed.
    bool alive() override { return true; }
    std::optional<WindowHandle> handle() override { return 1; }
    // Drops the handler, so this window never fires a closing event and never queues a close step.
    // If the manager forgets it, that is not thanks to a close step.
    void set_closing_handler(std::function<void()>) override {}
    std::optional<std::vector<std::string>> open_file_dialog(
        const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::string> save_file_dialog(const std::string&,
                                                const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
};

// What one row of the window table must look like, written out a second time by hand. A deliberate
// change to `DIALOG_TABLE` therefore has to be repeated here, and an accidental one fails the
// tests.
struct Expected {
    DialogKind kind;
    const char* page;
    const char* title;
    // The page's size in pixels at scale 1, without the window frame. Tests that need the outer
    // size add `FRAME_EXTRA_WIDTH` and `FRAME_EXTRA_HEIGHT`.
    int width, height, min_width, min_height;
    bool resizable;
    // When true, opening the dialog while exam mode is locked must make neither an API nor a
    // window, and must put an error in the toolbar's status.
    bool restricted_in_exam;
    // When true, the close step must stop a running read, even one started from the toolbar. When
    // false, the read must go on.
    bool stops_read_when_closed;
};

// The window table as the windows must appear. The caption bar is checked on its own below
// (frameless, on top, hidden, placed under the toolbar).
const Expected WINDOW_TABLE[] = {
    {DialogKind::translate, "dialogs/translate.html", "Lirevo (webview) \xE2\x80\x94 Translate",
     640, 460, 560, 420, true, true, true},
    {DialogKind::summary, "dialogs/summary.html", "Lirevo (webview) \xE2\x80\x94 Summary", 520, 580,
     460, 520, true, true, true},
    {DialogKind::search, "dialogs/search.html", "Lirevo (webview) \xE2\x80\x94 Dictionary", 520,
     580, 400, 340, true, true, false},
    {DialogKind::ocr, "dialogs/ocr.html", "Lirevo (webview) \xE2\x80\x94 OCR", 520, 480, 440, 420,
     true, true, true},
    {DialogKind::update, "dialogs/update.html", "Lirevo (webview) \xE2\x80\x94 Update Available",
     380, 400, 380, 320, false, false, false},
    {DialogKind::settings, "dialogs/settings.html", "Lirevo (webview) \xE2\x80\x94 Settings", 660,
     560, 560, 460, true, false, false},
    {DialogKind::caption, "dialogs/caption_overlay.html", "Lirevo \xE2\x80\x94 Now Reading", 520,
     110, 520, 110, false, false, false},
};

// Looks the row up by kind, so the order of the two tables need not agree. A kind without a row
// throws rather than returning a default, so a newly added dialog fails the test that meets it.
const Expected& expected_row(DialogKind kind) {
    for (const Expected& e : WINDOW_TABLE) {
        if (e.kind == kind) return e;
    }
    throw std::logic_error("a row of the window table is missing from this test's table");
}

// Pages under webui/dialogs/ that have no row of the window table, each with the reason.
const std::map<std::string, std::string> PAGES_WITHOUT_A_ROW = {};

// What is wrong between a window table and the pages under `webui`: rows whose page is
// missing, and pages in "dialogs" that no row names and `without_row` does not explain.
std::vector<std::string> table_against_pages(
    std::span<const DialogSpec> rows, const std::filesystem::path& webui,
    const std::map<std::string, std::string>& without_row) {
    std::vector<std::string> problems;
    // The pages named by rows, whether or not the file exists. The second loop compares the folder
    // against this set.
    std::set<std::string> named;
    for (const DialogSpec& row : rows) {
        named.insert(row.page);
        // False for a missing path and also for a folder of that name, so both are reported.
        if (!std::filesystem::is_regular_file(webui / row.page))
            problems.push_back(std::string(row.name) + " names the missing page " + row.page);
    }
    // Looks at the folder itself and not at subfolders. A missing "dialogs" folder makes the
    // iterator throw, so the caller must pass a web folder that has one.
    for (const auto& entry : std::filesystem::directory_iterator(webui / "dialogs")) {
        // Style sheets and scripts beside the pages need no row. The extension is compared
        // exactly, in lower case.
        if (entry.path().extension() != ".html") continue;
        // Rebuilt with a forward slash so that it matches the spelling in the table's `page` on
        // every platform, whatever separator the file system uses.
        const std::string page = "dialogs/" + entry.path().filename().string();
        if (!named.contains(page) && !without_row.contains(page))
            problems.push_back(page + " has no row");
    }
    // A directory is listed in no fixed order, so the messages are sorted to make the result
    // comparable. In the fixture below "dialogs/notes.html ..." comes before "update notice ..."
    // for this reason alone.
    std::sort(problems.begin(), problems.end());
    return problems;
}

TEST(DialogTable, EveryRowHasItsPageAndEveryDialogPageItsRow) {
    const auto webui = std::filesystem::path(LIREVO_SOURCE_DIR) / "webui";
    // Compares with an empty list rather than testing for emptiness, so a failure prints the
    // problems themselves.
    EXPECT_EQ(table_against_pages(DIALOG_TABLE, webui, PAGES_WITHOUT_A_ROW),
              std::vector<std::string>{});
    // An exception must name a page that still exists, or it would outlive the page it explains.
    // With the list empty the loop has nothing to check.
    for (const auto& [page, reason] : PAGES_WITHOUT_A_ROW) {
        EXPECT_TRUE(std::filesystem::is_regular_file(webui / page)) << page << ": " << reason;
    }

    // The check itself, on a web folder of its own: a page gone and a page without a row.
    testing::TempDir dir;
    const auto fixture = dir.path() / "webui";
    std::filesystem::create_directories(fixture / "dialogs");
    // Six of the seven pages in the table, with dialogs/update.html left out, plus
    // dialogs/notes.html, which no row names. That gives exactly one problem of each sort.
    for (const char* page : {"dialogs/translate.html", "dialogs/summary.html",
                             "dialogs/search.html", "dialogs/ocr.html", "dialogs/settings.html",
                             "dialogs/caption_overlay.html", "dialogs/notes.html"})
        testing::write_file(fixture / page, "<!doctype html>");
    // A file that is not a page: it must not turn up among the problems.
    testing::write_file(fixture / "dialogs" / "dialog.css", "");
    EXPECT_EQ(
        table_against_pages(DIALOG_TABLE, fixture, {}),
        (std::vector<std::string>{"dialogs/notes.html has no row",
                                  "update notice names the missing page dialogs/update.html"}));
    // With a reason given for the notes page, its message goes and the missing page is still
    // reported. An exception covers pages without a row, not rows without a page.
    EXPECT_EQ(
        table_against_pages(DIALOG_TABLE, fixture, {{"dialogs/notes.html", "a part"}}),
        (std::vector<std::string>{"update notice names the missing page dialogs/update.html"}));
}

TEST(DialogTable, RowsAreWhatTheWindowsAreMadeWith) {
    std::set<std::string> names, pages, titles;
    // Together with the lookup by kind this catches a row that was added to or removed from one
    // table alone. It stops the test, since the comparisons below mean little when the tables
    // differ in length.
    ASSERT_EQ(std::size(WINDOW_TABLE), DIALOG_COUNT) << "this test knows every row";
    for (const DialogSpec& row : DIALOG_TABLE) {
        const Expected& e = expected_row(row.kind);
        EXPECT_STREQ(row.page, e.page) << row.name;
        EXPECT_STREQ(row.title, e.title) << row.name;
        EXPECT_EQ(row.restricted_in_exam, e.restricted_in_exam) << row.name;
        EXPECT_EQ(row.stops_read_when_closed, e.stops_read_when_closed) << row.name;
        // `insert` returns false in `second` when the value is already in the set, so a duplicate
        // fails at the row that repeats it.
        EXPECT_TRUE(names.insert(row.name).second) << "one name per row: " << row.name;
        EXPECT_TRUE(pages.insert(row.page).second) << "one row per page: " << row.page;
        // The program tells its own windows by this (text capture skips them).
        EXPECT_EQ(std::string(row.title).rfind("Lirevo", 0), 0u) << row.title;
        EXPECT_TRUE(titles.insert(row.title).second) << row.title;
    }
}

TEST(DialogTable, TheProgramRegistersAnApiForEveryDialogRow) {
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    // The engine getter returns null, which is enough because the test checks that factories are
    // registered and calls none of them.
    const DialogFactories factories =
        dialog_api_factories(fake.platform, [] { return static_cast<SpeechEngine*>(nullptr); });
    for (const DialogSpec& row : DIALOG_TABLE) {
        // The caption bar's comes with the word marks of a read.
        if (!row.is_dialog) continue;
        const auto it = factories.find(row.kind);
        // Two ways to fail: no entry for the kind, or an entry holding an empty function. Checking
        // the map alone would let the second pass.
        EXPECT_TRUE(it != factories.end() && it->second)
            << row.name << ": its button would open nothing";
    }
}

class WindowManagerTest : public ::testing::Test {
  protected:
    // Settings and localization are program-wide, so they are pointed at this test's own temporary
    // folder before anything reads them. The toolbar comes next, and then a recording factory for
    // every row.
    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        configure_localization(dir.path() / "data", clock);
        WindowOptions options;
        options.title = "Lirevo";
        options.page = "index.html";
        // The toolbar's place matters to later tests: the caption bar is expected at x 300 and y
        // 40 + 130 = 170. Tests that depend on its size set that themselves.
        options.x = 300;
        options.y = 40;
        toolbar = std::static_pointer_cast<fake::FakeWebWindow>(fake.web->create_window(options));
        for (const DialogSpec& row : DIALOG_TABLE) {
            // Each API made is kept under its kind, so `made[kind].size()` counts how often the
            // manager built one. The kind is copied into the lambda because the factory is called
            // long after this loop has ended.
            manager.set_dialog_factory(row.kind,
                                       [this, kind = row.kind](const DialogInputs& inputs) {
                                           auto api = std::make_shared<TestDialogApi>(inputs);
                                           made[kind].push_back(api);
                                           return api;
                                       });
        }
    }
    // Leftover close steps run while the manager, the engine and the toolbar still exist. The
    // translator and the localization are global and would otherwise carry over into the next
    // test.
    void TearDown() override {
        manager.run_queued();
        set_online_translator({});
        configure_localization({});
    }

    // Returns what the manager's field holds, which can be a window that has closed but whose
    // close step has not run yet. The cast is unchecked and holds for windows made by the fake
    // toolkit, so a field holding a `FailingWindow` must be read through `dialog_window` instead.
    std::shared_ptr<fake::FakeWebWindow> window_of(DialogKind kind) {
        return std::static_pointer_cast<fake::FakeWebWindow>(manager.dialog_window(kind).get());
    }
    void open(DialogKind kind) { manager.open_dialog(kind); }
    // The toolbar is a window of the same toolkit, so it is taken off while it is alive. The
    // caption bar counts as a dialog window here.
    int dialog_windows() { return int(fake.web->windows().size()) - (toolbar->alive() ? 1 : 0); }
    // The patches sent to the toolbar since it was made, oldest first, parsed so that tests
    // compare values and not the spelling of the JSON.
    std::vector<Json> toolbar_patches() {
        std::vector<Json> patches;
        for (const auto& text : toolbar->patches()) patches.push_back(Json::parse(text));
        return patches;
    }
    // Reads the whole log as it is now. Call it again after further actions, because an earlier
    // result does not grow.
    std::string log_text() { return testing::read_file(log_file_path()); }

    // The order of these fields matters. The platform, the engine, the state and the toolbar
    // pointer are declared before the manager that uses them, so they are built earlier and
    // destroyed later than it.
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    testing::FakeClock clock;
    RuntimeState state{clock};
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path(), clock};
    std::shared_ptr<fake::FakeWebWindow> toolbar;
    // The toolbar is handed over as a function that reads the field at each call. The manager is
    // built before `SetUp` makes the toolbar, so passing the pointer itself would give it an empty
    // one.
    QueuedCloseManager manager{state, [this] { return std::shared_ptr<WebWindow>(toolbar); },
                               fake.web, &engine};
    // Script APIs by dialog, in the order they were made. An entry outlives its window, so tests
    // can still look at it after a close.
    std::map<DialogKind, std::vector<std::shared_ptr<TestDialogApi>>> made;
};

TEST_F(WindowManagerTest, EachRowOpensOnceAndComesBackWhenAskedAgain) {
    // At y 40 and 90 px high, the toolbar ends at y 130, well above the middle of the 1080 px
    // screen where the dialogs go.
    toolbar->resize(809, 90);
    for (const DialogSpec& row : DIALOG_TABLE) {
        const Expected& e = expected_row(row.kind);
        open(row.kind);
        // The second call must find the live window. If it made another, the API count below would
        // be 2.
        open(row.kind);
        const auto window = window_of(row.kind);
        ASSERT_TRUE(window) << e.title;
        EXPECT_EQ(made[row.kind].size(), 1u) << e.title << ": one script API, one window";
        EXPECT_EQ(fake.web->window_titled(e.title), window) << e.title;
        const WindowOptions& o = window->options();
        EXPECT_EQ(o.page, e.page) << e.title;
        EXPECT_EQ(o.width, e.width) << e.title;
        EXPECT_EQ(o.height, e.height) << e.title;
        EXPECT_EQ(o.min_width, e.min_width) << e.title;
        EXPECT_EQ(o.min_height, e.min_height) << e.title;
        EXPECT_EQ(o.resizable, e.resizable) << e.title;
        EXPECT_EQ(o.api, made[row.kind].front()) << e.title;
        // Checked before any theme broadcast, so the colour must have been set while the window
        // was being made.
        EXPECT_EQ(window->dark_title_bar(), true) << e.title << ": Pirate's dark title bar at once";
        EXPECT_EQ(made[row.kind].front()->get_window(), window) << "the API finds its own window";
        if (row.kind == DialogKind::caption) {
            // Beside the application the user works in: it never takes the focus, and only
            // its own call shows it.
            EXPECT_TRUE(o.frameless && o.on_top && o.hidden && !o.take_focus) << e.title;
            EXPECT_EQ(o.x, 300) << "at the toolbar's left edge";
            EXPECT_EQ(o.y, 40 + 130) << "130 px below the toolbar's top";
            EXPECT_EQ(window->show_count(), 0) << e.title << ": opening again does not show it";
        } else {
            EXPECT_FALSE(o.frameless || o.on_top || o.hidden) << e.title;
            // Placed in the middle of the screen, which the toolbar leaves free.
            ASSERT_TRUE(o.x && o.y) << e.title;
            // The options hold the page's size, but what is centred is the whole window, so the
            // frame is added before halving the space left over.
            EXPECT_EQ(*o.x, (1920 - o.width - detail::FRAME_EXTRA_WIDTH) / 2) << e.title;
            EXPECT_EQ(*o.y, (1080 - o.height - detail::FRAME_EXTRA_HEIGHT) / 2) << e.title;
            const Rect outer{*o.x, *o.y, o.width + detail::FRAME_EXTRA_WIDTH,
                             o.height + detail::FRAME_EXTRA_HEIGHT};
            EXPECT_FALSE(rects_overlap(outer, *toolbar->rect())) << e.title;
            // `keep_inside` gives back the same rectangle when it already fits, so equality means
            // that no edge sticks out of the screen.
            EXPECT_EQ(keep_inside(outer, Rect{0, 0, 1920, 1080}), outer) << e.title;
            EXPECT_TRUE(o.take_focus) << e.title;
            // The first open makes the window visible without calling `show`. The single call
            // counted comes from the second open.
            EXPECT_EQ(window->show_count(), 1) << e.title << ": brought back the second time";
        }
    }
    // The windows of all rows are still open side by side, so opening one has not replaced or
    // closed another.
    EXPECT_EQ(dialog_windows(), int(DIALOG_COUNT));
    EXPECT_EQ(log_text().find("not available"), std::string::npos);
}

// A 1600 x 1000 screen with a 40 px panel at the bottom and the toolbar's usual size; the
// toolbar where users put it. Every window opens inside the work area, clear of the toolbar;
// the caption bar below the toolbar when there is room, else above it.
TEST_F(WindowManagerTest, WindowsOpenInsideTheWorkAreaClearOfTheToolbar) {
    // The bottom 40 px of the 1000 px screen belong to the panel, which leaves a height of 960.
    const Rect area{0, 0, 1600, 960};
    fake.web->screen_list = std::vector<Screen>{{0, 0, 1600, 1000}};
    fake.web->work_area_list = std::vector<Rect>{area};
    struct Case {
        const char* where;
        int x, y;
        bool caption_below;
    };
    // At the bottom the toolbar covers y 865 to 955. A bar below it would start at 865 + 130 =
    // 995, past the 960 limit, so it has to go above. At the right edge 791 + 809 = 1600, so the
    // toolbar just touches the edge of the area.
    const Case cases[] = {
        {"top left", 0, 0, true},
        {"upper middle", 400, 150, true},
        {"bottom edge of the work area", 395, 865, false},
        {"right edge", 791, 300, true},
    };
    for (const Case& c : cases) {
        // The toolbar has to be in place before the dialogs open, because each place is worked out
        // when the window is made.
        toolbar->move(c.x, c.y);
        toolbar->resize(809, 90);
        const Rect bar = *toolbar->rect();
        for (const DialogSpec& row : DIALOG_TABLE) {
            open(row.kind);
            const auto window = window_of(row.kind);
            ASSERT_TRUE(window) << row.name;
            const WindowOptions& o = window->options();
            ASSERT_TRUE(o.x && o.y) << row.name << " at the " << c.where;
            // The caption bar has no frame, so its options already give its outer size.
            const int extra_w = row.frameless ? 0 : detail::FRAME_EXTRA_WIDTH;
            const int extra_h = row.frameless ? 0 : detail::FRAME_EXTRA_HEIGHT;
            const Rect outer{*o.x, *o.y, o.width + extra_w, o.height + extra_h};
            EXPECT_FALSE(rects_overlap(outer, bar)) << row.name << " at the " << c.where;
            EXPECT_EQ(keep_inside(outer, area), outer) << row.name << " at the " << c.where;
            if (row.kind == DialogKind::caption) {
                if (c.caption_below) {
                    EXPECT_EQ(*o.y, bar.y + 130) << "toolbar at the " << c.where;
                } else {
                    // Above the toolbar the distance is counted from the bar's lower edge: its top
                    // plus its height plus the gap is exactly the toolbar's top.
                    EXPECT_EQ(*o.y + o.height + detail::TOOLBAR_GAP, bar.y)
                        << "toolbar at the " << c.where << ": just above it";
                }
            }
            // Closed before the next row opens, so each window is placed against the toolbar alone
            // and the next case has to make and place it afresh.
            window->destroy();
        }
        // Lets the manager forget the windows just destroyed, so that the queue does not grow from
        // one toolbar position to the next.
        manager.run_queued();
    }
}

// At 200 % text every window takes its page's size zoomed, no larger than the work area.
TEST_F(WindowManagerTest, WindowsAreSizedAtTheTextScaleWithinTheWorkArea) {
    fake.web->work_area_list = std::vector<Rect>{{0, 0, 1600, 960}};
    fake.web->scale = 2.0;
    toolbar->move(0, 0);
    // The toolbar is zoomed as well: twice its usual height, and as wide as the work area.
    toolbar->resize(1600, 180);
    for (const DialogSpec& row : DIALOG_TABLE) {
        open(row.kind);
        const WindowOptions& o = window_of(row.kind)->options();
        const int frame_h = row.frameless ? 0 : detail::FRAME_EXTRA_HEIGHT;
        // No width needs a limit here. The widest page is 660, and 2 * 660 = 1320 still fits into
        // 1600.
        EXPECT_EQ(o.width, 2 * row.width) << row.name;
        // The limit applies to the whole window, so the frame is taken off the 960 first. The
        // settings page would need 2 * 560 = 1120 and is cut down, while the caption bar's 2 * 110
        // = 220 is left as it is.
        EXPECT_EQ(o.height, std::min(2 * row.height, 960 - frame_h)) << row.name;
        EXPECT_EQ(o.min_width, 2 * row.min_width) << row.name;
        // The minimum is limited in the same way. The summary page's 2 * 520 = 1040 would
        // otherwise force the window to be taller than the work area.
        EXPECT_EQ(o.min_height, std::min(2 * row.min_height, 960 - frame_h)) << row.name;
    }
}

// The caption bar keeps its place from one read to the next, unless the toolbar has been
// moved over it meanwhile.
TEST_F(WindowManagerTest, TheCaptionBarMovesOnlyWhenTheToolbarCameOverIt) {
    fake.web->work_area_list = std::vector<Rect>{{0, 0, 1920, 1040}};
    toolbar->resize(809, 90);
    const auto caption =
        std::static_pointer_cast<fake::FakeWebWindow>(manager.show_caption_overlay());
    ASSERT_TRUE(caption);
    caption->move(1000, 500);  // the user dragged it
    manager.hide_caption_overlay();
    (void)manager.show_caption_overlay();
    // `hide_caption_overlay` keeps the window, so the next show has an old place to respect. Going
    // back to the place under the toolbar would give x 300 here.
    EXPECT_EQ(caption->rect()->x, 1000) << "where the user left it";
    EXPECT_EQ(caption->rect()->y, 500);
    manager.hide_caption_overlay();
    // The toolbar now covers y 450 to 540 and x 900 to 1709. The bar's top left corner at (1000,
    // 500) lies inside that, so the two overlap.
    toolbar->move(900, 450);  // now over the bar
    (void)manager.show_caption_overlay();
    EXPECT_FALSE(rects_overlap(*caption->rect(), *toolbar->rect()));
    // The usual place fits again: 450 + 130 = 580, and with the bar's height of 110 it ends at
    // 690, above the limit of 1040.
    EXPECT_EQ(caption->rect()->y, 450 + 130);
}

TEST_F(WindowManagerTest, TheCaptionBarWithoutAToolbarGoesWhereTheToolkitPutsIt) {
    WindowManager without_toolbar(
        state, [] { return std::shared_ptr<WebWindow>(); }, fake.web);
    // The caption bar can also get its API from this setter, whose factory is given just the
    // window getter and no other dialog inputs.
    without_toolbar.set_caption_api_factory(
        [](std::function<std::shared_ptr<WebWindow>()>) -> std::shared_ptr<ScriptApi> {
            return std::make_shared<ScriptApi>("caption");
        });
    const auto shown =
        std::static_pointer_cast<fake::FakeWebWindow>(without_toolbar.show_caption_overlay());
    ASSERT_TRUE(shown);
    // With no toolbar to measure from, the position stays unset rather than becoming 0, which
    // would mean the screen's corner.
    EXPECT_FALSE(shown->options().x || shown->options().y);
    EXPECT_TRUE(shown->visible());
    EXPECT_EQ(without_toolbar.show_caption_overlay(), shown) << "one caption bar";
    // Hiding and closing are different: after this call the window is still there for the next
    // read, and after `close_caption_overlay` it is destroyed.
    without_toolbar.hide_caption_overlay();
    EXPECT_FALSE(shown->visible());
    without_toolbar.close_caption_overlay();
    EXPECT_FALSE(shown->alive());
    // Read straight after the close, so `close_caption_overlay` must empty the field itself and
    // not leave it to a later close step.
    EXPECT_FALSE(without_toolbar.dialog_window(DialogKind::caption).get());
}

TEST_F(WindowManagerTest, PressingTheTranslateHotkeyTwiceLeavesOneWindow) {
    manager.open_translate();
    const auto first = window_of(DialogKind::translate);
    manager.open_translate();
    EXPECT_EQ(window_of(DialogKind::translate), first);
    // The same pointer in the field would not reveal a second window left open on the screen, so
    // the toolkit's windows are counted too.
    EXPECT_EQ(dialog_windows(), 1);
}

TEST_F(WindowManagerTest, AWindowThatHasGoneIsForgottenAndMadeAgain) {
    open(DialogKind::summary);
    const auto old = window_of(DialogKind::summary);
    old->close_by_user();  // its close step is still queued: the field holds a dead window
    ASSERT_EQ(manager.queued.size(), 1u);
    EXPECT_EQ(window_of(DialogKind::summary), old);

    // The field still holds the dead window, so the manager has to ask whether the window is alive
    // and not just whether the field is filled.
    open(DialogKind::summary);
    const auto fresh = window_of(DialogKind::summary);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(fresh->alive());
    EXPECT_EQ(made[DialogKind::summary].size(), 2u);

    // The step belongs to the old window, but the field now holds the new one. It may clear the
    // field only if it finds its own window there; otherwise the new dialog would stay on screen
    // unknown to the manager, and the next open would make another.
    manager.run_queued();  // the old window's close step runs late
    EXPECT_EQ(window_of(DialogKind::summary), fresh) << "the late close step keeps the new window";
}

TEST_F(WindowManagerTest, CloseStepsRunAfterTheClosingEventOnAThreadOfTheirOwn) {
    for (const DialogSpec& row : DIALOG_TABLE) {
        const Expected& e = expected_row(row.kind);
        open(row.kind);
        const size_t patches_before = toolbar->patches().size();
        // Set directly, since the close step is judged by this flag and nothing has to play.
        engine.is_reading = true;  // a read from the toolbar is running
        window_of(row.kind)->close_by_user();
        EXPECT_TRUE(window_of(row.kind)) << e.title << ": nothing ran inside the closing event";
        EXPECT_TRUE(engine.is_reading) << e.title;
        ASSERT_EQ(manager.queued.size(), 1u) << e.title;

        manager.run_queued();
        EXPECT_FALSE(window_of(row.kind)) << e.title << ": forgotten";
        // Checks both directions: translate, summary and OCR must stop the read, and the other
        // rows must leave it running.
        EXPECT_EQ(!engine.is_reading, e.stops_read_when_closed) << e.title;
        EXPECT_EQ(toolbar->patches().size(), patches_before) << e.title << ": the toolbar stays";
        // Needed for the rows whose closing leaves the read running, so each row starts from the
        // same state.
        engine.is_reading = false;
    }
}

TEST_F(WindowManagerTest, TheDefaultCloseStepRunsOnABackgroundThread) {
    // A plain `WindowManager`, so its own `_defer` is used and the close step runs without
    // `run_queued`.
    WindowManager real(
        state, [this] { return std::shared_ptr<WebWindow>(toolbar); }, fake.web, &engine);
    real.set_dialog_factory(DialogKind::ocr, [](const DialogInputs& inputs) {
        return std::make_shared<TestDialogApi>(inputs);
    });
    real.open_ocr();
    auto window = real.dialog_window(DialogKind::ocr).get();
    ASSERT_TRUE(window);
    engine.is_reading = true;
    // The page's own close operation destroys the window; its close step follows.
    EXPECT_EQ(std::static_pointer_cast<fake::FakeWebWindow>(window)->call("close"), "null");
    // The step runs on another thread, so the test polls for its effect. It goes on as soon as the
    // field is empty, and the 5 seconds are spent only when the step never comes.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (real.dialog_window(DialogKind::ocr).get() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(real.dialog_window(DialogKind::ocr).get());
    // This check does not wait any more, so the read must already be stopped when the field
    // becomes empty. A close step that forgot the window first would make the test fail now and
    // then.
    EXPECT_FALSE(engine.is_reading) << "closing the OCR dialog stops the read";
}

TEST_F(WindowManagerTest, TheDictionaryTakesTheWordAlsoWhenAlreadyOpen) {
    manager.open_search(std::string("lantern"));
    ASSERT_EQ(made[DialogKind::search].size(), 1u);
    // A new dictionary gets its word through the arguments. An open one gets it as a patch, as the
    // second call below shows.
    EXPECT_EQ(made[DialogKind::search][0]->arguments.initial_word, "lantern");
    const auto window = window_of(DialogKind::search);
    EXPECT_TRUE(window->patches().empty()) << "a new dictionary looks its word up itself";

    manager.open_search(std::string("harbour"));
    ASSERT_EQ(window->patches().size(), 1u);
    // The patch holds the word and nothing else, and the page that is already there receives it.
    EXPECT_EQ(Json::parse(window->patches()[0]), (Json{{"search_word", "harbour"}}));
    manager.open_search();
    EXPECT_EQ(window->patches().size(), 1u) << "no word, no patch";
    EXPECT_EQ(made[DialogKind::search].size(), 1u);
}

TEST_F(WindowManagerTest, TheUpdateNoticeKeepsItsFirstContent) {
    manager.open_update_available("2.0", "https://example.org/2.0", Json::array({"faster"}));
    // The notice is still open, so this call only brings it to the front. The new version, link
    // and missing highlights are ignored.
    manager.open_update_available("3.0", "https://example.org/3.0");
    ASSERT_EQ(made[DialogKind::update].size(), 1u);
    const DialogArguments& given = made[DialogKind::update][0]->arguments;
    EXPECT_EQ(given.version, "2.0");
    EXPECT_EQ(given.download_url, "https://example.org/2.0");
    EXPECT_EQ(given.highlights, Json::array({"faster"}));
    EXPECT_EQ(window_of(DialogKind::update)->show_count(), 1);
}

TEST_F(WindowManagerTest, DialogsWithoutAPageOpenNothingAndSaySoOnce) {
    using Open = void (*)(WindowManager&);
    const std::pair<const char*, Open> cases[] = {
        {"toolbar customization", [](WindowManager& m) { m.open_toolbar_customize(); }},
        {"theme mixer", [](WindowManager& m) { m.open_theme_mixer(); }},
    };
    // Each dialog is asked for twice. The message must be in the log after the two calls, and a
    // search starting just behind the first hit must find no second one.
    for (const auto& [name, open_it] : cases) {
        open_it(manager);
        open_it(manager);
        const std::string line = std::string("The ") + name + " dialog is not available";
        const std::string log = log_text();
        const auto first = log.find(line);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said once: " << line;
    }
    EXPECT_EQ(dialog_windows(), 0);
    EXPECT_TRUE(toolbar->patches().empty()) << "the toolbar is not put in a mode no dialog ends";
}

TEST_F(WindowManagerTest, CloseAllDialogsDestroysEachAndForgetsThemAll) {
    for (const DialogSpec& row : DIALOG_TABLE) {
        // The summary is left out because its field is filled with the failing window below.
        if (row.kind != DialogKind::summary) open(row.kind);
    }
    // Pointers of the test's own, because the manager drops its pointers and the windows could not
    // be examined afterwards.
    auto translate = window_of(DialogKind::translate);
    auto caption = window_of(DialogKind::caption);
    auto failing = std::make_shared<FailingWindow>();
    // Destroying it fails; the next ones are still tried.
    manager.dialog_window(DialogKind::summary).set(failing);

    manager.close_all_dialogs();
    for (const DialogSpec& row : DIALOG_TABLE) {
        // `is_dialog` is false for the caption bar alone, so its field must still be filled. The
        // summary's must be empty although destroying its window threw.
        EXPECT_EQ(!manager.dialog_window(row.kind).get(), row.is_dialog) << row.name;
    }
    EXPECT_FALSE(translate->alive());
    EXPECT_EQ(dialog_windows(), 1) << "only the caption bar is left";
    EXPECT_TRUE(caption->alive());
    EXPECT_EQ(window_of(DialogKind::caption), caption) << "the caption bar is left to shutdown";
    manager.run_queued();  // the close steps of the destroyed windows find nothing to forget
    EXPECT_FALSE(window_of(DialogKind::translate));

    manager.close_caption_overlay();
    EXPECT_FALSE(caption->alive());
    EXPECT_FALSE(window_of(DialogKind::caption));
}

TEST_F(WindowManagerTest, AlwaysOnTopIsSavedAndAppliedToTheToolbarOnly) {
    open(DialogKind::translate);
    // Switches in both directions, so a setter that ignored its argument would fail in one of the
    // rounds.
    for (bool on_top : {true, false, true}) {
        manager.set_always_on_top(on_top);
        EXPECT_EQ(load_settings()["always_on_top"], on_top);
        EXPECT_EQ(toolbar->on_top(), on_top);
        EXPECT_FALSE(window_of(DialogKind::translate)->on_top()) << "dialogs are not affected";
    }
    WindowManager without_toolbar(state, [] { return std::shared_ptr<WebWindow>(); });
    // The loop ended with true, so reading false afterwards shows that the setting is saved even
    // when there is no toolbar to apply it to.
    without_toolbar.set_always_on_top(false);
    EXPECT_EQ(load_settings()["always_on_top"], false);
}

TEST_F(WindowManagerTest, RepaintSwitchesAreSavedAndRepaintEveryOpenWindow) {
    using Setter = void (WindowManager::*)(bool);
    struct Case {
        const char* key;
        Setter set;
    };
    const Case cases[] = {
        {"animations_enabled", &WindowManager::set_animations_enabled},
        {"toolbar_compact", &WindowManager::set_toolbar_compact},
        {"dyslexia_font", &WindowManager::set_dyslexia_font},
        {"bionic_reading", &WindowManager::set_bionic_reading},
    };
    open(DialogKind::translate);
    open(DialogKind::update);
    const auto translate = window_of(DialogKind::translate);
    // Holds the window of the update notice, as a second open dialog beside translate.
    const auto mixer = window_of(DialogKind::update);
    int refreshes = 0;
    // The word track is told through this hook, apart from the windows. It must be called once for
    // every switch.
    manager.word_track_refresh.set([&] { ++refreshes; });
    // Counts the setter calls so far, up to 4 switches * 2 values = 8. No window closes in
    // between, so each must have exactly that many patches.
    int broadcasts = 0;
    for (const Case& c : cases) {
        for (bool value : {true, false}) {
            (manager.*c.set)(value);
            ++broadcasts;
            EXPECT_EQ(load_settings()[c.key], value) << c.key;
            for (const auto& window : {toolbar, translate, mixer}) {
                const auto patches = window->patches();
                ASSERT_EQ(patches.size(), size_t(broadcasts))
                    << c.key << " " << window->options().title;
                // The setting must already have its new value when the theme is built. A repaint
                // sent before the save would carry the old one.
                EXPECT_EQ(Json::parse(patches.back())["theme"][c.key], value) << c.key;
            }
            EXPECT_EQ(refreshes, broadcasts) << c.key;
        }
    }
}

TEST_F(WindowManagerTest, BroadcastRepaintsEveryOpenWindowInTableOrder) {
    for (const DialogSpec& row : DIALOG_TABLE) open(row.kind);
    std::vector<std::string> titles;
    for (const auto& window : manager.theme_windows())
        titles.push_back(std::static_pointer_cast<fake::FakeWebWindow>(window)->options().title);
    const std::vector<std::string> expected = {
        "Lirevo",
        "Lirevo (webview) \xE2\x80\x94 Translate",
        "Lirevo (webview) \xE2\x80\x94 Summary",
        "Lirevo (webview) \xE2\x80\x94 Dictionary",
        "Lirevo (webview) \xE2\x80\x94 OCR",
        "Lirevo (webview) \xE2\x80\x94 Update Available",
        "Lirevo (webview) \xE2\x80\x94 Settings",
        "Lirevo \xE2\x80\x94 Now Reading",
    };
    // The toolbar comes first and the rest follow the rows of the table. Comparing whole lists
    // also catches a window that is missing or listed twice.
    EXPECT_EQ(titles, expected);

    manager.broadcast_theme("boring", "light");
    for (const DialogSpec& row : DIALOG_TABLE) {
        const auto patches = window_of(row.kind)->patches();
        ASSERT_EQ(patches.size(), 1u) << row.name;
        const Json theme = Json::parse(patches[0])["theme"];
        EXPECT_EQ(theme["theme_id"], "boring") << row.name;
        EXPECT_EQ(theme["variant"], "light") << row.name;
        // An unset title bar colour counts as dark here, so the check fails if the broadcast never
        // touched it.
        EXPECT_FALSE(window_of(row.kind)->dark_title_bar().value_or(true))
            << row.name << ": the light title bar";
    }

    // A window that has closed gets nothing.
    window_of(DialogKind::ocr)->close_by_user();
    // The OCR window's close step is still queued, so its field is not empty. The broadcast has to
    // skip the window because it is dead.
    manager.broadcast_theme();
    EXPECT_EQ(window_of(DialogKind::ocr)->patches().size(), 1u);
    EXPECT_EQ(window_of(DialogKind::update)->patches().size(), 2u);
}

TEST_F(WindowManagerTest, ToolbarVisibilityTogglesWithoutBeingSaved) {
    const Json before = load_settings();
    const auto place = toolbar->rect();
    // Makes sure the toolbar is visible, so that the first toggle hides it.
    toolbar->show();
    manager.toggle_toolbar_visibility();
    EXPECT_FALSE(toolbar->visible());
    EXPECT_TRUE(toolbar->alive()) << "hidden, not closed";
    EXPECT_TRUE(manager.toolbar_hidden());
    manager.toggle_toolbar_visibility();
    EXPECT_TRUE(toolbar->visible());
    EXPECT_EQ(toolbar->rect(), place) << "shown at the same place";
    EXPECT_FALSE(manager.toolbar_hidden());
    // Compares all settings with the copy taken at the start, so a key added by the toggles would
    // show up as well.
    EXPECT_EQ(load_settings(), before) << "the flag is not saved";

    WindowManager without_toolbar(state, [] { return std::shared_ptr<WebWindow>(); });
    without_toolbar.toggle_toolbar_visibility();
    // The flag must not change without a toolbar, or it would claim that something is hidden that
    // does not exist.
    EXPECT_FALSE(without_toolbar.toolbar_hidden()) << "no toolbar: nothing happens";
}

TEST_F(WindowManagerTest, OnlyKnownSettingsCategoriesAreRemembered) {
    // The second name is what must be stored afterwards. A name has to match exactly: "Theme" and
    // "general " with a trailing space are refused, and the earlier value stays.
    const std::pair<const char*, const char*> cases[] = {
        {"theme", "theme"},      {"general", "general"}, {"hotkeys", "hotkeys"},
        {"session", "session"},  {"support", "support"}, {"toolbar", "toolbar"},
        {"Theme", "toolbar"},    {"", "toolbar"},        {"exam", "toolbar"},
        {"general ", "toolbar"},
    };
    for (const auto& [name, stored] : cases) {
        // Puts a known value back first. Otherwise a refused name would leave whatever the
        // previous row stored, and "toolbar" could not be expected.
        manager.set_active_settings_category("toolbar");
        manager.set_active_settings_category(name);
        EXPECT_EQ(load_settings()["settings_active_category"], stored) << "'" << name << "'";
    }
}

TEST_F(WindowManagerTest, ExamModeRefusesTheRestrictedDialogs) {
    EXPECT_FALSE(manager.is_exam_locked()) << "without exam mode nothing is locked";
    bool locked = true;
    // The query takes `locked` by reference and is asked at each open, so changing the variable
    // later unlocks the same manager.
    manager.set_exam_lock_query([&] { return locked; });
    for (const Expected& e : WINDOW_TABLE) {
        const size_t patches_before = toolbar->patches().size();
        open(e.kind);
        EXPECT_EQ(!window_of(e.kind), e.restricted_in_exam) << e.title;
        const auto patches = toolbar_patches();
        if (e.restricted_in_exam) {
            // Exactly one more patch: the refusal is told once and no other repaint goes with it.
            ASSERT_EQ(patches.size(), patches_before + 1) << e.title;
            EXPECT_EQ(
                patches.back(),
                (Json{{"status",
                       {{"text", "Locked during exam mode - enter the unlock code in Settings"},
                        {"is_error", true}}}}))
                << e.title;
            // The refusal comes before the factory is called, so a locked dialog's API never
            // starts any work.
            EXPECT_TRUE(made[e.kind].empty()) << e.title;
        } else {
            EXPECT_EQ(patches.size(), patches_before) << e.title;
        }
    }
    locked = false;
    open(DialogKind::translate);
    EXPECT_TRUE(window_of(DialogKind::translate)) << "unlocked again";
}

TEST_F(WindowManagerTest, ADialogThatDoesNotExistYetOpensNothingAndBreaksNothing) {
    // Has no factories and no engine, so every dialog asked for here is one the program has not
    // registered.
    WindowManager bare(
        state, [this] { return std::shared_ptr<WebWindow>(toolbar); }, fake.web);
    bare.open_translate();
    bare.open_translate();
    bare.open_search(std::string("word"));
    EXPECT_EQ(dialog_windows(), 0);
    EXPECT_FALSE(bare.dialog_window(DialogKind::translate).get());
    const std::string log = log_text();
    const auto first = log.find("The translate dialog is not available");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("The translate dialog is not available", first + 1), std::string::npos)
        << "said once";
    // The message is given once per dialog, so the translate message must not have used up the
    // dictionary's.
    EXPECT_NE(log.find("The dictionary dialog is not available"), std::string::npos);
    // An unregistered dialog is an expected state and must not be logged as an error.
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

    // A factory that cannot make its API, and a toolkit that cannot make the window.
    bare.set_dialog_factory(DialogKind::ocr, [](const DialogInputs&) -> std::shared_ptr<ScriptApi> {
        // The manager must catch this and put its text into the log line; otherwise it would leave
        // `open_ocr`.
        throw std::runtime_error("no OCR engine");
    });
    bare.open_ocr();
    EXPECT_NE(log_text().find("Could not open the OCR dialog: no OCR engine"), std::string::npos);
    // This factory works, so the failure that follows can only come from the toolkit refusing the
    // window.
    bare.set_dialog_factory(DialogKind::summary, [](const DialogInputs& inputs) {
        return std::make_shared<TestDialogApi>(inputs);
    });
    fake.web->fail_create = true;
    bare.open_summary();
    // The field must stay empty. An API without a window must not count as an open dialog.
    EXPECT_FALSE(bare.dialog_window(DialogKind::summary).get());
    EXPECT_NE(log_text().find("Could not create the summary window"), std::string::npos);
    EXPECT_EQ(dialog_windows(), 0);
}

TEST_F(WindowManagerTest, ToolbarButtonsReachTheManager) {
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    SpeechServices speech{engine, catalogue};
    ToolbarApi api(
        state, [this] { return std::shared_ptr<WebWindow>(toolbar); }, &manager, *fake.desktop,
        speech, clock);
    const std::pair<const char*, DialogKind> buttons[] = {
        {"open_translate", DialogKind::translate},
        {"open_summary", DialogKind::summary},
        {"open_search", DialogKind::search},
        {"open_ocr", DialogKind::ocr},
    };
    for (const auto& [method, kind] : buttons) {
        // The call answers null whether or not a window opens, so the window is looked for
        // separately.
        EXPECT_EQ(api.invoke(method, Json::array()), nullptr) << method;
        EXPECT_TRUE(window_of(kind)) << method;
    }
    // The button has no word to pass on. The argument must be unset, not an empty string.
    EXPECT_EQ(made[DialogKind::search][0]->arguments.initial_word, std::nullopt);

    // The toolbar API accepts a null manager. Its open calls must then answer null and do nothing.
    ToolbarApi without_manager(
        state, [this] { return std::shared_ptr<WebWindow>(toolbar); }, nullptr, *fake.desktop,
        speech, clock);
    EXPECT_EQ(without_manager.invoke("open_translate", Json::array()), nullptr);
    EXPECT_EQ(without_manager.invoke("open_settings", Json::array()), nullptr);
    EXPECT_TRUE(toolbar->patches().empty()) << "no manager: nothing to tell";
}

TEST_F(WindowManagerTest, TheSettingsButtonOpensTheSettingsWindowOrSaysItIsNotAvailable) {
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    SpeechServices speech{engine, catalogue};
    {
        ToolbarApi api(
            state, [this] { return std::shared_ptr<WebWindow>(toolbar); }, &manager, *fake.desktop,
            speech, clock);
        EXPECT_EQ(api.invoke("open_settings", Json::array()), nullptr);
        EXPECT_EQ(api.invoke("open_settings", Json::array()), nullptr);
        ASSERT_TRUE(window_of(DialogKind::settings));
        EXPECT_EQ(made[DialogKind::settings].size(), 1u) << "opened once, brought back after";
        EXPECT_TRUE(toolbar->patches().empty()) << "nothing to tell";
        // The second half needs the settings dialog closed, since an open window would simply be
        // brought back and no status shown.
        window_of(DialogKind::settings)->destroy();
    }
    // A settings window that cannot be made: the status line says so.
    manager.set_dialog_factory(DialogKind::settings, {});
    ToolbarApi api(
        state, [this] { return std::shared_ptr<WebWindow>(toolbar); }, &manager, *fake.desktop,
        speech, clock);
    const Json english = {
        {"status", {{"text", "Settings are not available yet"}, {"is_error", false}}}};
    struct Case {
        const char* language;
        Json status;  // what the toolbar shows at last
    };
    // German must come from the program's own texts: it carries no "[de]" mark from the translator
    // set below. Italian has the mark, so its text has gone through the translator.
    const Case cases[] = {
        {"en", english},
        {"de",
         {{"status",
           {{"text", "Die Einstellungen sind noch nicht verfügbar"}, {"is_error", false}}}}},
        {"it",
         {{"status", {{"text", "[it] Settings are not available yet"}, {"is_error", false}}}}},
    };
    // Marks its result with the target language, so the expected text shows both that the
    // translator was used and for which language.
    set_online_translator([](const std::string& text, const std::string&, const std::string& to) {
        return OnlineTranslation{"[" + to + "] " + text, "en"};
    });
    for (const Case& c : cases) {
        state.app_language.set(c.language);
        const size_t before = toolbar->patches().size();
        EXPECT_EQ(api.invoke("open_settings", Json::array()), nullptr) << c.language;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Looks at the last patch and not the first, as another text may be shown before the
        // translated one arrives. Requiring more patches than `before` keeps the previous
        // language's result from passing.
        auto shown = [&] {
            const auto patches = toolbar_patches();
            return patches.size() > before && patches.back() == c.status;
        };
        // A translated status may arrive after `invoke` has returned, so the test polls for up to
        // 5 seconds.
        while (!shown() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(shown()) << c.language << ": " << toolbar_patches().back();
        // The state must hold the same final text as the toolbar shows, so the two cannot drift
        // apart.
        EXPECT_EQ(state.status_text.get(), c.status["status"]["text"]) << c.language;
    }
    EXPECT_EQ(dialog_windows(), 0) << "no settings window";
}

}  // namespace
}  // namespace lirevo
