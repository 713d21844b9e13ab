// The theme payload on its way into windows: the title bar, the single-key patch and the
// broadcast over every open window.

#include <gtest/gtest.h>

#include "core/bridge/theme_push.hpp"
#include "core/shell/window_manager.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"
#include "themes/theme_payload.hpp"

namespace lirevo {
namespace {

// Follows a theme payload from the settings file into windows, first one window at a time and then
// through the manager's broadcast. The fixture's fake platform hands out windows that remember the
// patches sent to them and the state of their title bar, and the tests read only those. The
// payload is worked out from the settings at each push, so store has to run before the push that
// should show its effect.
class ThemeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { configure_persistence(dir.path() / "config", nullptr, {}); }
    void store(const std::string& members_json) {
        // The file is replaced as a whole, so members from an earlier call are gone unless they
        // are repeated.
        testing::write_file(dir.path() / "config" / SETTINGS_FILE, members_json);
    }
    std::shared_ptr<fake::FakeWebWindow> make_window() {
        // The unchecked cast relies on the fake platform creating only windows of its own kind.
        return std::static_pointer_cast<fake::FakeWebWindow>(
            fake.web->create_window(WindowOptions{}));
    }

    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    RuntimeState state;
};

TEST_F(ThemeWindowTest, TitleBarFollowsTheBrightnessOfTheBackground) {
    struct Case {
        const char* bg;
        std::optional<bool> dark;  // nullopt: the title bar is left as it was
    };
    // The last two rows differ in kind: eight characters after the leading signs is a wrong length
    // and counts as dark, while six characters that aren't hex digits leave the title bar alone.
    const Case cases[] = {
        {"#F5F6F8", false},  // Boring light
        {"#0E0804", true},   // Pirate
        {"#808080", false},  // luma 0.502: above a half is light
        {"#7F7F7F", true},   // 0.498
        {"#FFF", true},      // not six characters: luma 0, dark
        {"##FFFFFFFF", true}, {"#GGGGGG", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh window; on a reused one, an untouched title bar would still show
        // the value of the row before.
        auto window = make_window();
        _apply_titlebar_theme(window, Json{{"bg", c.bg}});
        EXPECT_EQ(window->dark_title_bar(), c.dark) << c.bg;
    }
    auto window = make_window();
    _apply_titlebar_theme(window, Json{{"panel", "#FFFFFF"}});
    EXPECT_EQ(window->dark_title_bar(), std::nullopt) << "no bg token";
    _apply_titlebar_theme(nullptr, Json{{"bg", "#FFFFFF"}});  // no window: nothing at all
}

TEST_F(ThemeWindowTest, PushSendsOnePatchWhoseOnlyKeyIsTheTheme) {
    store(R"({"theme": "boring", "theme_variant": "light"})");
    auto window = make_window();
    push_theme(window);
    ASSERT_EQ(window->patches().size(), 1u);
    const Json patch = Json::parse(window->patches()[0]);
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch["theme"], theme_payload());
    EXPECT_EQ(window->dark_title_bar(), false);

    // A theme named in the call wins over the stored one, and the settings file keeps boring.
    push_theme(window, std::string("pirate"));
    EXPECT_EQ(window->dark_title_bar(), true);
    EXPECT_EQ(Json::parse(window->patches().back())["theme"]["theme_id"], "pirate");

    // The payload has to be resolved before the window is touched; otherwise an unknown theme
    // could leave a changed title bar without a matching patch.
    EXPECT_THROW(push_theme(window, std::string("no_such_theme")), UnknownThemeError);
    EXPECT_EQ(window->patches().size(), 2u) << "nothing is sent for an unknown theme";
    EXPECT_EQ(window->dark_title_bar(), true);
    push_theme(nullptr);  // no window: nothing happens

    auto fresh = make_window();
    apply_titlebar_theme_now(fresh, std::string("boring"), std::string("light"));
    EXPECT_EQ(fresh->dark_title_bar(), false);
    EXPECT_TRUE(fresh->patches().empty()) << "the first paint only sets the title bar";
}

TEST_F(ThemeWindowTest, BroadcastRepaintsEveryOpenWindowThenTheWordTrack) {
    auto toolbar = make_window();
    WindowManager manager(state, [toolbar] { return toolbar; });
    manager.broadcast_theme();
    EXPECT_EQ(toolbar->patches().size(), 1u) << "only the toolbar is open: one patch";

    int refreshes = 0;
    // The callback is set only after the first broadcast, so one refresh is expected although two
    // broadcasts have run.
    manager.word_track_refresh.set([&] { ++refreshes; });
    store(R"({"toolbar_compact": true})");
    manager.broadcast_theme();
    ASSERT_EQ(toolbar->patches().size(), 2u);
    EXPECT_EQ(refreshes, 1);
    Json before = Json::parse(toolbar->patches()[0])["theme"];
    Json after = Json::parse(toolbar->patches()[1])["theme"];
    EXPECT_EQ(after["toolbar_compact"], true);
    // Setting the one changed switch back and comparing whole payloads checks every other member
    // without listing them.
    after["toolbar_compact"] = false;
    EXPECT_EQ(after, before) << "nothing else in the payload changed";

    EXPECT_THROW(manager.broadcast_theme(std::string("no_such_theme")), UnknownThemeError);
    EXPECT_EQ(toolbar->patches().size(), 2u);
    // The error comes before the refresh as well, so the word track is not repainted for a theme
    // that doesn't exist.
    EXPECT_EQ(refreshes, 1);

    toolbar->destroy();
    manager.broadcast_theme();
    EXPECT_EQ(toolbar->patches().size(), 2u) << "a closed window is skipped";

    WindowManager without_toolbar(state, [] { return std::shared_ptr<WebWindow>(); });
    without_toolbar.broadcast_theme();  // nothing open, no overlay: nothing happens
}

}  // namespace
}  // namespace lirevo
