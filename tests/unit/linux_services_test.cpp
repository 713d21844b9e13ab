/*
 * Checks the parts of the Linux backend that can be tested without a display: arithmetic on window
 * rectangles, the text and files behind login start and stored values, the closing sequence shared
 * by windows, and the parsing of key combinations. Most tests run a table of named cases through
 * one function and print the case on failure. The store tests work on real files in a temporary
 * directory of their own, and their calls build on one another, so their order matters. The window
 * test drives the shared base class through a small subclass that has no window behind it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/common/web_window_base.hpp"
#include "platform/linux/atspi_geometry.hpp"
#include "platform/linux/file_user_store.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "test_support.hpp"

namespace lirevo::linux_backend {
namespace {

using testing::read_file;
using testing::TempDir;

// The shift onto the screen of an application's accessible rectangles, from its frame's
// reported extents against its X window (the client window, without the window manager's
// decoration).
TEST(ReportedOffset, ShiftsOnlyFramesOffTheirWindowByAConstant) {
    // Rectangles are x, y, width, height. window_coordinates says that the frame was reported
    // relative to its window and not to the screen, and shift is what must be added to a reported
    // position to place it on the screen.
    struct Case {
        const char* name;
        Rect frame;
        Rect window;
        bool window_coordinates;
        std::pair<int, int> shift;
    };
    // In screen coordinates only a frame of the window's own size at another origin is shifted:
    // 100 - 99 = 1 and 150 - 121 = 29. A frame that encloses the window, or lies inside it, is
    // already right. In window coordinates the origin is added, plus half the difference in size
    // as the border: 450 + (700 - 690) / 2 = 455. An empty rectangle on either side gives no
    // shift.
    const Case cases[] = {
        {"the frame is the window (GTK 3)",
         {20, 300, 1500, 560},
         {20, 300, 1500, 560},
         false,
         {0, 0}},
        {"the frame reported with the decoration around it",
         {99, 128, 1202, 727},
         {100, 150, 1200, 700},
         false,
         {0, 0}},
        {"maximised, the title bar in the frame",
         {0, 0, 1600, 1000},
         {0, 21, 1600, 979},
         false,
         {0, 0}},
        {"the frame at the decoration's origin: shifted by the title bar",
         {99, 121, 1200, 700},
         {100, 150, 1200, 700},
         false,
         {1, 29}},
        {"a frame inside its window with a border of its own",
         {455, 245, 690, 510},
         {450, 240, 700, 520},
         false,
         {0, 0}},
        {"window coordinates with a 5 px border (GTK 4)",
         {0, 0, 690, 510},
         {450, 240, 700, 520},
         true,
         {455, 245}},
        {"window coordinates without a border",
         {0, 0, 700, 520},
         {450, 240, 700, 520},
         true,
         {450, 240}},
        {"window coordinates, sizes unrelated: the window's origin",
         {0, 0, 300, 200},
         {450, 240, 700, 520},
         true,
         {450, 240}},
        {"screen coordinates of another window: no shift",
         {800, 600, 300, 200},
         {100, 150, 1200, 700},
         false,
         {0, 0}},
        {"an empty frame", {0, 0, 0, 0}, {100, 150, 1200, 700}, true, {0, 0}},
        {"an empty window", {0, 0, 690, 510}, {100, 150, 0, 0}, true, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reported_offset(c.frame, c.window, c.window_coordinates), c.shift) << c.name;
    }
}

// The shift of a text whose own top-level object is not the window's frame (LibreOffice's
// document frame beside its toolkit's decorated one).
TEST(OwnFrameOffset, AlignsTheTextsFrameWithTheBottomOfTheWindowsFrame) {
    // own is the top-level rectangle the text itself reports, frame the one of the window around
    // it; shift moves the first to where it really is.
    struct Case {
        const char* name;
        Rect frame;
        Rect own;
        std::pair<int, int> shift;
    };
    // The bottoms are what must meet: 238 + 687 = 925 for the window, 238 + 660 = 898 for the
    // text's frame, hence 27 down. When the own frame starts at 265 its bottom is 925 already, and
    // nothing moves. A different width, a distant left edge, a greater height or a gap as large as
    // 687 - 300 = 387 means the two do not belong together, and the shift stays zero.
    const Case cases[] = {
        {"one frame", {39, 238, 1102, 687}, {39, 238, 1102, 687}, {0, 0}},
        {"at the bottom of the decorated frame: right",
         {39, 238, 1102, 687},
         {39, 265, 1102, 660},
         {0, 0}},
        {"at its top: everything a title bar and border too high",
         {39, 238, 1102, 687},
         {39, 238, 1102, 660},
         {0, 27}},
        {"a pixel to the left as well", {39, 238, 1102, 687}, {38, 238, 1102, 660}, {1, 27}},
        {"another window's width", {39, 238, 1102, 687}, {39, 238, 600, 660}, {0, 0}},
        {"another window's left edge", {39, 238, 1102, 687}, {300, 238, 1102, 660}, {0, 0}},
        {"taller than the frame", {39, 238, 1102, 687}, {39, 200, 1102, 720}, {0, 0}},
        {"far shorter than a title bar makes it",
         {39, 238, 1102, 687},
         {39, 238, 1102, 300},
         {0, 0}},
        {"an empty own frame", {39, 238, 1102, 687}, {0, 0, 0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(own_frame_offset(c.frame, c.own), c.shift) << c.name;
    }
}

TEST(AutostartEntry, ExecIsTheQuotedAbsolutePath) {
    // Two layers of escaping meet in an Exec line. Quoting puts a backslash before a quote or a
    // dollar sign, and the string rules of desktop files then double that backslash, so the file
    // holds two of them. A percent sign would begin a field code and is doubled instead. The space
    // needs nothing more than the quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/lirevo", "Exec=\"/usr/bin/lirevo\""},
        {"/opt/my apps/lirevo", "Exec=\"/opt/my apps/lirevo\""},
        {"/opt/a\"b/lirevo", "Exec=\"/opt/a\\\\\"b/lirevo\""},
        {"/opt/$HOME/lirevo", "Exec=\"/opt/\\\\$HOME/lirevo\""},
        {"/opt/100%/lirevo", "Exec=\"/opt/100%%/lirevo\""},
    };
    for (const auto& [path, exec] : cases) {
        const std::string text = autostart_entry_text("Lirevo", path);
        // The line breaks on both sides make this match a whole line, so extra arguments after the
        // path would fail it.
        EXPECT_NE(text.find("\n" + exec + "\n"), std::string::npos) << path << "\n" << text;
        EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    }
}

TEST(FileUserStore, LoginStartWritesAndRemovesTheAutostartFile) {
    TempDir dir;
    // The two arguments are separate roots: stored values go under the first, and the autostart
    // directory is made under the second.
    auto store = make_file_user_store(dir / "store", dir.path());
    const auto file = dir.path() / "autostart" / "lirevo.desktop";
    EXPECT_FALSE(store->has_login_start("Lirevo"));
    ASSERT_TRUE(store->set_login_start("Lirevo", "/usr/bin/lirevo", true));
    // The repeated call is deliberate: enabling must succeed when the entry is already there, and
    // the count below shows that it replaced the file.
    ASSERT_TRUE(store->set_login_start("Lirevo", "/usr/bin/lirevo", true));
    EXPECT_TRUE(store->has_login_start("Lirevo"));
    EXPECT_NE(read_file(file).find("Exec=\"/usr/bin/lirevo\"\n"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "autostart"), {}), 1)
        << "enabling twice leaves one entry and no temporary file";
    // Removal goes by the application's name alone, so an empty path is accepted here, while
    // enabling with a path that is not absolute is refused below.
    EXPECT_TRUE(store->set_login_start("Lirevo", "", false));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(store->set_login_start("Lirevo", "", false)) << "removing an absent entry";
    EXPECT_FALSE(store->set_login_start("Lirevo", "relative/lirevo", true));
}

TEST(FileUserStore, ValuesRoundTripAndKeysCannotLeaveTheStore) {
    TempDir dir;
    auto store = make_file_user_store(dir / "store", dir.path());
    const auto missing = store->read_value("Software\\Lirevo\\ExamLock", "state");
    // A value that was never written is a successful read holding nothing. Callers can therefore
    // tell "not there" from a failed read, which carries an error text.
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing.value(), std::nullopt);
    ASSERT_TRUE(store->write_value("Software\\Lirevo\\ExamLock", "state", "{\"a\":1}"));
    const auto found = store->read_value("Software\\Lirevo\\ExamLock", "state");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value(), "{\"a\":1}");
    EXPECT_TRUE(store->delete_value("Software\\Lirevo\\ExamLock", "state"));
    // Deleting again succeeds, since the value is gone either way.
    EXPECT_TRUE(store->delete_value("Software\\Lirevo\\ExamLock", "state"));
    // The refused forms are a parent step in the key, a path separator in the name, an empty part
    // between two backslashes, and a name that is itself a parent step.
    for (const auto& [key, name] :
         std::vector<std::pair<std::string, std::string>>{{"..\\..\\etc", "passwd"},
                                                          {"Software", "../escape"},
                                                          {"Software\\\\x", "v"},
                                                          {"Software", ".."}}) {
        EXPECT_FALSE(store->write_value(key, name, "x")) << key << " " << name;
        // Reading has to fail outright for these. An empty success, as for a missing value, would
        // hide that the key was never acceptable.
        const auto read = store->read_value(key, name);
        EXPECT_FALSE(read) << key << " " << name;
        EXPECT_FALSE(read.error().empty()) << key << " " << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape"));
}

// The closing contract every window shares (the GTK window, the fake, the page host's).
class ClosingProbe final : public common::WebWindowBase {
  public:
    // Opens the base class's closing step to the test and passes on its answer, which is true only
    // for the call that began the closing. The overrides below do nothing and report failure or no
    // value, apart from destroy and alive, which are tied to the same closing state.
    bool close() { return run_closing(); }
    bool begun() const { return closing_begun(); }
    bool show() override { return false; }
    bool hide() override { return false; }
    bool minimize() override { return false; }
    bool resize(int, int) override { return false; }
    bool move(int, int) override { return false; }
    bool set_on_top(bool) override { return false; }
    bool set_dark_title_bar(bool) override { return false; }
    std::optional<Rect> rect() override { return std::nullopt; }
    bool evaluate_script(const std::string&) override { return false; }
    void destroy() override { close(); }
    bool alive() override { return !begun(); }
    std::optional<WindowHandle> handle() override { return std::nullopt; }
    std::optional<std::vector<std::string>> open_file_dialog(
        const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::string> save_file_dialog(const std::string&,
                                                const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
};

TEST(WebWindowBase, ClosingBeginsOnceAndTheHandlerRunsAtMostOnce) {
    struct Case {
        const char* name;
        bool set_handler;
        bool handler_throws;
    };
    for (const Case& c : std::vector<Case>{{"no handler", false, false},
                                           {"handler", true, false},
                                           {"handler that throws", true, true}}) {
        ClosingProbe window;
        int calls = 0;
        if (c.set_handler) {
            window.set_closing_handler([&] {
                ++calls;
                // The exception must stay inside the closing step: the first close below still has
                // to return true, and an exception escaping it would fail the test.
                if (c.handler_throws) throw std::runtime_error("closing failed");
            });
        }
        EXPECT_FALSE(window.begun()) << c.name;
        EXPECT_TRUE(window.close()) << c.name << ": the first close begins the closing";
        EXPECT_TRUE(window.begun()) << c.name;
        EXPECT_FALSE(window.close()) << c.name << ": a second close does nothing";
        // A handler set after the closing has begun must not run. Adding 100 makes it stand out
        // from a second run of the first handler: the count would be 101 or 100, not 2.
        window.set_closing_handler([&] { calls += 100; });
        EXPECT_FALSE(window.close()) << c.name;
        EXPECT_EQ(calls, c.set_handler ? 1 : 0) << c.name;
    }
}

TEST(KeyCombinations, CanonicalFormPutsModifiersFirst) {
    // Case and the order of modifiers do not matter, a repeated modifier counts once, and other
    // names such as Control and Return map to one spelling. A key name may contain a space, so
    // only the plus sign separates parts. One unknown part, or an empty text, leaves the whole
    // combination without a canonical form.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"f8", "f8"},
        {"F8", "f8"},
        {"shift+ctrl+p", "ctrl+shift+p"},
        {"alt+ctrl+f9", "ctrl+alt+f9"},
        {"Control+Return", "ctrl+enter"},
        {"ctrl+insert", "ctrl+insert"},
        {"ctrl+page up", "ctrl+page up"},
        {"ctrl+ctrl+c", "ctrl+c"},
        {"f25", std::nullopt},
        {"ctrl+nosuchkey", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(canonical_combination(text), expected) << text;
    EXPECT_EQ(keysyms_for_combination("ctrl+c").size(), 2u);
    // An unknown key empties the whole list; returning the ctrl keysym alone would have a caller
    // act on half a combination.
    EXPECT_TRUE(keysyms_for_combination("ctrl+bogus").empty());
}

}  // namespace
}  // namespace lirevo::linux_backend
