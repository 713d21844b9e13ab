// How often the start of a read opens the settings file, from the read's start to its reading
// thread, on the fake platform with the real word track and caption bar. The opens are counted with
// inotify on the settings folder, so nothing in the program is instrumented.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "base/settings_store.hpp"
#include "core/shell/window_manager.hpp"
#include "fake_synthesizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"
#include "wordtrack/toolbar_factory.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// Counts the opens of the settings file in a folder.
class SettingsOpens {
  public:
    explicit SettingsOpens(const std::filesystem::path& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) (void)inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~SettingsOpens() {
        if (fd_ >= 0) close(fd_);
    }
    SettingsOpens(const SettingsOpens&) = delete;
    SettingsOpens& operator=(const SettingsOpens&) = delete;
    bool ok() const { return fd_ >= 0; }

    // The opens since the last call. An open's event is queued by the open itself, so every
    // open that has returned is counted.
    int take() {
        int opens = 0;
        alignas(inotify_event) std::array<char, 8192> buffer;
        for (;;) {
            const ssize_t got = read(fd_, buffer.data(), buffer.size());
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->len > 0 && std::string(event->name) == SETTINGS_FILE) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

  private:
    int fd_;
};

// One read on a fresh program: the settings file holds the two switches, the editor in front
// has the text selected. Returns the opens of the settings file while the read starts.
int opens_at_read_start(bool captions, bool marks) {
    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
    const auto folder = dir.path() / "cfg";
    configure_persistence(folder, nullptr, {});
    Json stored = default_settings();
    stored["show_captions"] = captions;
    stored["highlight_in_source_app"] = marks;
    EXPECT_TRUE(save_settings(stored));

    RuntimeState state;
    testing::FakeSynthesizer synthesizer;
    SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, dir.path()};
    VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    SpeechServices speech{engine, catalogue};
    WindowOptions options;
    options.title = "Lirevo";
    options.page = "index.html";
    std::shared_ptr<WebWindow> toolbar = fake.web->create_window(options);
    ToolbarGetter getter = [&toolbar] { return toolbar; };
    WindowManager manager{state, getter, fake.web, &engine};
    const std::shared_ptr<ToolbarControl> control =
        word_track_toolbar_api_factory(fake.platform)(state, getter, manager, speech);
    auto& api = dynamic_cast<ToolbarApi&>(*control);

    const std::string text = "Seven words to read aloud right here.";
    const WindowHandle editor = fake.desktop->add_window("notes.txt - Editor", {0, 0, 800, 600});
    fake.desktop->set_foreground(editor);
    fake.accessibility->set_selection(editor, text);
    state.preferred_source_hwnd.set(editor);

    // The caption bar is made at the first read that shows it and kept for the run (its title
    // bar takes the theme as it is made): the count is of a read that finds it made.
    if (captions) {
        EXPECT_NE(manager.open_caption_overlay(), nullptr);
    }

    SettingsOpens opens(folder);
    EXPECT_TRUE(opens.ok());
    EXPECT_TRUE(api.controller().start(text));
    // The marks are set up beside the speech, and the history saved: counted once the read
    // and its work are over (the marks set up, else the theme's colours were never asked).
    const auto until = std::chrono::steady_clock::now() + 10s;
    while ((engine.is_reading || api.background_work() > 0) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
    const int at_start = opens.take();
    EXPECT_EQ(!fake.overlays.empty(), marks);

    api.stop();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((engine.is_reading || api.background_work() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(engine.is_reading);
    return at_start;
}

TEST(SettingsReads, AReadOpensTheSettingsFileOnceBeforeItsFirstSound) {
    struct Case {
        bool captions, marks;
    };
    for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string("captions ") + (c.captions ? "on" : "off") + ", marks " +
                     (c.marks ? "on" : "off"));
        EXPECT_EQ(opens_at_read_start(c.captions, c.marks), 1)
            << "opens of " << SETTINGS_FILE << " while the read starts";
    }
}

}  // namespace
}  // namespace lirevo
