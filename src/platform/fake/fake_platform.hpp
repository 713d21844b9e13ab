#pragma once
// In-memory platform services, scriptable from tests of the core.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace lirevo::fake {

// Desktop: a set of windows with titles, rectangles and processes; one is in front.
class FakeDesktop final : public Desktop {
  public:
    struct Window {
        std::string title;
        Rect rect;
        int pid = 0;
        bool minimized = false;
    };
    struct Process {
        std::string executable;
    };

    WindowHandle add_window(const std::string& title, Rect rect = {0, 0, 400, 300}, int pid = 0);
    void remove_window(WindowHandle window);
    void set_title(WindowHandle window, const std::string& title);
    void set_foreground(std::optional<WindowHandle> window);
    void set_process(int pid, const std::string& executable);
    void set_screens(std::optional<std::vector<Screen>> screens);
    bool fail_queries = false;  // every query answers as failed
    bool dpi_aware_result = true;
    int activations = 0;    // restore_and_activate calls that succeeded
    int title_queries = 0;  // window_title calls

    bool make_dpi_aware() override { return dpi_aware_result; }
    std::optional<WindowHandle> foreground_window() override;
    std::optional<std::string> window_title(WindowHandle window) override;
    std::optional<Rect> window_rect(WindowHandle window) override;
    std::optional<int> window_process_id(WindowHandle window) override;
    std::optional<std::string> process_executable_name(int process_id) override;
    bool is_window(WindowHandle window) override;
    bool restore_and_activate(WindowHandle window) override;
    std::optional<std::vector<Screen>> screens() override;

  private:
    std::mutex mutex_;
    WindowHandle next_ = 0x1000;
    std::map<WindowHandle, Window> windows_;
    std::map<int, Process> processes_;
    std::optional<WindowHandle> foreground_;
    std::optional<std::vector<Screen>> screens_ = std::vector<Screen>{{0, 0, 1920, 1080}};
};

// Keyboard: keys held by the test, hotkeys that fire when the test releases them, a log of
// synthetic input, and recordings fed from a queue.
class FakeKeyboard final : public Keyboard {
  public:
    // The combinations whose keys are held now; the state query answers from it.
    void hold(const std::string& combination);
    void release_all();
    // Fires every registered hotkey of the combination, as its release would.
    int fire_release(const std::string& combination);
    // Keys a recording will see, in order.
    void queue_recorded(const std::vector<KeyEvent>& events);
    // Feeds a key event to every listener.
    void emit_to_listeners(const KeyEvent& event);
    std::vector<KeyEvent> sent() const;
    std::vector<std::string> registered() const;  // combinations currently registered
    bool fail_state_query = false;
    bool fail_send = false;
    // Combinations `register_hotkey` refuses, with the reason given.
    std::map<std::string, std::string> refuse;
    int remove_all_calls = 0;
    int state_queries = 0;
    // Called with each combination `send_combination` sent (set before the code under test
    // runs); the platform bundle passes it on to the clipboard's copy hook.
    std::function<void(const std::string& combination)> on_combination_sent;

    std::optional<std::string> normalize_combination(const std::string& text) override;
    std::optional<bool> is_combination_held(const std::string& combination) override;
    Status register_hotkey(const std::string& combination, std::function<void()> on_release,
                           HotkeyId& id) override;
    bool unregister_hotkey(HotkeyId id) override;
    void remove_all_hooks() override;
    bool send_keys(const std::vector<KeyEvent>& events) override;
    bool send_combination(const std::string& combination) override;
    std::unique_ptr<KeyRecording> begin_recording() override;
    std::optional<ListenerId> add_listener(std::function<void(const KeyEvent&)> callback) override;
    void remove_listener(ListenerId id) override;

    bool recording_active() const;

  private:
    friend class FakeRecording;
    mutable std::mutex mutex_;
    std::condition_variable recorded_cv_;
    std::string held_;
    std::map<HotkeyId, std::pair<std::string, std::function<void()>>> hotkeys_;
    std::map<ListenerId, std::function<void(const KeyEvent&)>> listeners_;
    std::deque<KeyEvent> recorded_;
    std::vector<KeyEvent> sent_;
    std::uint64_t next_id_ = 1;
    int recordings_ = 0;
};

class FakeMouse final : public Mouse {
  public:
    void click();  // a left-button release
    bool fail_install = false;
    Status add_click_listener(std::function<void()> on_left_release, ListenerId& id) override;
    void remove_click_listener(ListenerId id) override;

  private:
    std::mutex mutex_;
    std::map<ListenerId, std::function<void()>> listeners_;
    ListenerId next_ = 1;
};

// Clipboard: text with a sequence number that moves on every change.
class FakeClipboard final : public Clipboard {
  public:
    // Puts text on the clipboard as another application would (the number moves).
    void put(const std::optional<std::string>& text);
    std::optional<std::string> text() const;
    bool fail_sequence = false;
    bool fail_read = false;
    bool fail_set = false;
    bool fail_clear = false;
    // Called with the combination ("ctrl+c") when the platform's keyboard sends one: lets a
    // test model an application that copies. Set it before the code under test runs.
    std::function<void(const std::string& combination)> on_copy_shortcut;

    std::optional<std::uint64_t> sequence_number() override;
    std::optional<std::string> get_text() override;
    bool set_text(const std::string& text) override;
    bool clear() override;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::uint64_t sequence_ = 1;
};

// Accessibility: per-window selections and text elements; ranges measure from a table.
class FakeAccessibility final : public Accessibility {
  public:
    class Range final : public TextRange {
      public:
        explicit Range(std::string text, RectF origin = {})
            : text(std::move(text)), origin(origin) {}
        std::string text;
        RectF origin;  // rectangle of the first character; each next character is 10 px right
    };
    void set_selection(WindowHandle window, std::optional<std::string> text, RectF origin = {});
    void set_elements(WindowHandle window, std::vector<std::string> names);
    std::optional<bool> password_focused = false;
    int selects = 0;

    std::optional<bool> is_focused_field_password() override { return password_focused; }
    std::optional<SelectedText> selection_in_window(WindowHandle window) override;
    std::vector<TextElement> text_elements(WindowHandle window) override;
    std::optional<RectF> range_rect(const TextRange& range, int offset, int length) override;
    bool select_range(const TextRange& range) override;

  private:
    std::mutex mutex_;
    std::map<WindowHandle, std::shared_ptr<Range>> selections_;
    std::map<WindowHandle, std::vector<std::string>> elements_;
};

class FakeWebToolkit;

// What a desktop keeps of a window: its place, size and states. Thread-safe; every change
// answers false once the window has gone.
class WindowModel {
  public:
    // Placed where the options say, else centred on the first screen as a toolkit would.
    WindowModel(const WindowOptions& options, const std::optional<std::vector<Screen>>& screens);

    bool show();
    bool hide();
    bool minimize();
    bool resize(int width, int height);
    bool move(int x, int y);
    bool set_on_top(bool on_top);
    bool set_dark_title_bar(bool dark);
    std::optional<Rect> rect() const;  // nullopt once gone
    Rect last_rect() const;            // also after the window has gone
    bool alive() const;
    void mark_gone();

    bool visible() const;
    bool minimized() const;
    bool on_top() const;
    std::optional<bool> dark_title_bar() const;
    int show_count() const;
    int resize_count() const;

  private:
    mutable std::mutex mutex_;
    bool alive_ = true;
    bool visible_ = false;
    bool minimized_ = false;
    bool on_top_ = false;
    std::optional<bool> dark_;
    Rect rect_;
    int shows_ = 0;
    int resizes_ = 0;
};

// A web window: records every script evaluated in it and lets a test call its API.
class FakeWebWindow final : public WebWindow, public std::enable_shared_from_this<FakeWebWindow> {
  public:
    FakeWebWindow(FakeWebToolkit& toolkit, WindowOptions options, WindowHandle handle);

    // Calls the window's API as its page would and waits for the answer (parsed JSON text;
    // "null" when the call failed or timed out).
    std::string call(const std::string& method, const std::string& args_json = "[]");
    // Every script evaluated so far, and the patches among them, in order.
    std::vector<std::string> scripts() const;
    std::vector<std::string> patches() const;
    // The system closing the window (its frame's close control).
    void close_by_user();

    const WindowOptions& options() const { return options_; }
    bool visible() const { return model_.visible(); }
    bool minimized() const { return model_.minimized(); }
    bool on_top() const { return model_.on_top(); }
    std::optional<bool> dark_title_bar() const { return model_.dark_title_bar(); }
    int show_count() const { return model_.show_count(); }
    int resize_count() const { return model_.resize_count(); }
    // Whether the page has "loaded" and takes scripts; a test can turn this off.
    bool page_loaded = true;
    std::optional<std::vector<std::string>> next_open_choice;
    std::optional<std::string> next_save_choice;

    bool show() override;
    bool hide() override;
    bool minimize() override;
    bool resize(int width, int height) override;
    bool move(int x, int y) override;
    bool set_on_top(bool on_top) override;
    bool set_dark_title_bar(bool dark) override;
    std::optional<Rect> rect() override;
    bool evaluate_script(const std::string& script) override;
    void destroy() override;
    bool alive() override;
    std::optional<WindowHandle> handle() override;
    void set_closing_handler(std::function<void()> handler) override;
    std::optional<std::vector<std::string>> open_file_dialog(
        const std::vector<FileFilter>& filters) override;
    std::optional<std::string> save_file_dialog(const std::string& proposed_name,
                                                const std::vector<FileFilter>& filters) override;

  private:
    FakeWebToolkit& toolkit_;
    WindowOptions options_;
    WindowHandle handle_;
    WindowModel model_;
    mutable std::mutex mutex_;
    bool destroying_ = false;
    std::vector<std::string> scripts_;
    std::function<void()> closing_;
};

class FakeWebToolkit final : public WebToolkit {
  public:
    explicit FakeWebToolkit(FakeDesktop* desktop = nullptr) : desktop_(desktop) {}

    std::vector<std::shared_ptr<FakeWebWindow>> windows() const;  // alive ones
    std::shared_ptr<FakeWebWindow> window_titled(const std::string& title) const;
    // Waits until a window with the title exists (or the timeout passed).
    std::shared_ptr<FakeWebWindow> wait_for_window(const std::string& title, int timeout_ms = 5000);
    std::optional<std::vector<Screen>> screen_list = std::vector<Screen>{{0, 0, 1920, 1080}};
    bool drag_self_only = false;
    bool fail_create = false;
    bool fail_loop = false;
    bool loop_ran = false;
    // Ends the event loop even with windows open.
    void quit();

    void set_drag_region_self_only(bool self_only) override { drag_self_only = self_only; }
    std::shared_ptr<WebWindow> create_window(const WindowOptions& options) override;
    std::optional<std::vector<Screen>> screens() override { return screen_list; }
    bool run_event_loop(bool developer_tools) override;

  private:
    friend class FakeWebWindow;
    void window_gone();
    FakeDesktop* desktop_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<FakeWebWindow>> windows_;
    WindowHandle next_ = 0x9000;
    bool quit_ = false;
};

class FakeLocalVoice final : public LocalVoice {
  public:
    struct Spoken {
        std::string text;
        int rate_wpm;
        double volume;
        std::string voice_id;
    };
    std::optional<std::vector<LocalVoiceInfo>> voice_list =
        std::vector<LocalVoiceInfo>{{"en-us", "English (America)", {"en-us"}}};
    std::string fail_with;  // non-empty: speak fails with this reason
    // How long each speech lasts unless stopped.
    std::chrono::milliseconds speech_duration{0};

    std::optional<std::vector<LocalVoiceInfo>> voices() override { return voice_list; }
    Status speak(const std::string& text, int rate_wpm, double volume, const std::string& voice_id,
                 std::function<void(const LocalWordEvent&)> on_word) override;
    void stop() override;
    bool pause() override { return false; }
    bool resume() override { return false; }

    std::vector<Spoken> spoken() const;
    int stops() const;
    bool speaking() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<Spoken> spoken_;
    bool speaking_ = false;
    bool stop_requested_ = false;
    int stops_ = 0;
};

// Plays "files" for a set time in real time, with pause, resume and halt as the audio
// library has them, and records every call.
class FakeMusicStream final : public MusicStream {
  public:
    std::string open_fails_with;              // non-empty: open fails
    std::string load_fails_with;              // non-empty: load fails
    std::chrono::milliseconds duration{100};  // of every file
    bool never_finishes = false;              // playing stays true until halted

    Status open() override;
    Status load(const std::filesystem::path& file) override;
    void set_volume(double volume) override;
    Status play_once() override;
    bool playing() override;
    bool paused() override;
    void pause() override;
    void resume() override;
    void halt() override;
    void free() override;

    // Content of every file at the moment it started to play, in order.
    std::vector<std::string> played() const;
    std::vector<std::string> calls() const;
    double volume() const;
    // Time the current music has been audible (pauses excluded).
    std::chrono::milliseconds audible_time() const;
    // How long each music had been audible when it was halted.
    std::vector<std::chrono::milliseconds> audible_at_halt() const;

  private:
    using Steady = std::chrono::steady_clock;
    std::chrono::milliseconds audible_locked() const;

    mutable std::mutex mutex_;
    bool opened_ = false;
    std::optional<std::string> loaded_;
    bool started_ = false;
    bool halted_ = false;
    bool paused_ = false;
    Steady::time_point started_at_{};
    Steady::time_point paused_at_{};
    Steady::duration paused_total_{};
    double volume_ = 1.0;
    std::vector<std::string> played_;
    std::vector<std::string> calls_;
    std::vector<std::chrono::milliseconds> audible_at_halt_;
};

class FakeOcr final : public OcrEngine {
  public:
    std::vector<std::string> languages{"en"};
    OcrResult result;
    std::string fail_with;
    bool has_language(const std::string& language) override;
    Status recognize(const Image& image, const std::string& language, OcrResult& out) override;
};

class FakeScreenCapture final : public ScreenCapture {
  public:
    std::optional<Image> image;
    std::optional<Image> grab(const Rect& area) override;
};

class FakeRegionPicker final : public RegionPicker {
  public:
    std::optional<Rect> choice;
    std::optional<Rect> pick_area() override { return choice; }
};

class FakeUserStore final : public UserStore {
  public:
    std::map<std::string, std::string> values;         // "key\\name" -> value
    std::map<std::string, std::string> login_entries;  // entry -> executable path
    bool fail_all = false;

    Read read_value(const std::string& key, const std::string& name, std::string& value,
                    std::string& error) override;
    Status write_value(const std::string& key, const std::string& name,
                       const std::string& value) override;
    Status delete_value(const std::string& key, const std::string& name) override;
    Status set_login_start(const std::string& entry, const std::string& executable_path,
                           bool enabled) override;
    bool has_login_start(const std::string& entry) override;
};

class FakeBrowser final : public Browser {
  public:
    std::vector<std::string> opened;
    bool open_url(const std::string& url) override;
};

// Paths under one root folder that the test owns.
class FakePaths final : public Paths {
  public:
    explicit FakePaths(std::filesystem::path root, std::filesystem::path resources = {});
    std::map<std::string, std::string> environment;

    std::filesystem::path settings_dir() override { return root_ / "config"; }
    std::filesystem::path per_user_dir() override { return root_ / "data" / "Lirevo"; }
    std::filesystem::path exam_lock_mirror_dir() override { return root_ / "config"; }
    std::filesystem::path temp_dir() override { return root_ / "tmp"; }
    std::filesystem::path resource_dir() override { return resources_; }
    std::filesystem::path executable_path() override { return root_ / "bin" / "lirevo"; }
    std::filesystem::path fonts_dir() override { return root_ / "fonts"; }
    std::optional<std::string> env(const std::string& name) override;

  private:
    std::filesystem::path root_;
    std::filesystem::path resources_;
};

class FakeOverlay final : public OverlayWindow {
  public:
    bool created = false;
    bool shown = false;
    int frames = 0;
    Rect where;
    bool create(const Rect& rect) override;
    bool update_frame(const Image& frame, int x, int y) override;
    bool show() override;
    bool hide() override;
    std::optional<Rect> rect() override;
    void destroy() override;
    std::optional<WindowHandle> handle() override;
};

// Every fake service, with typed access for tests, and the platform bundle over them.
struct FakePlatform {
    explicit FakePlatform(std::filesystem::path root, std::filesystem::path resources = {});
    FakeDesktop* desktop;
    FakeKeyboard* keyboard;
    FakeMouse* mouse;
    FakeClipboard* clipboard;
    FakeAccessibility* accessibility;
    FakeWebToolkit* web;
    FakeLocalVoice* local_voice;
    FakeMusicStream* music;
    FakeOcr* ocr;
    FakeScreenCapture* screen_capture;
    FakeRegionPicker* region_picker;
    FakeUserStore* user_store;
    FakeBrowser* browser;
    FakePaths* paths;
    std::vector<FakeOverlay*> overlays;  // every overlay made so far
    Platform platform;
};

}  // namespace lirevo::fake
