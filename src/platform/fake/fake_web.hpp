#pragma once
// Web windows that record scripts and let a test call their API, and their toolkit.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/web.hpp"
#include "platform/common/web_window_base.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace lirevo::fake {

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
class FakeWebWindow final : public common::WebWindowBase,
                            public std::enable_shared_from_this<FakeWebWindow> {
  public:
    FakeWebWindow(FakeWebToolkit& toolkit, WindowOptions options, WindowHandle handle);

    // Calls the window's API as its page would and waits for the answer: the result's JSON
    // text, or why the call failed (also when it timed out or the window takes no calls).
    CallAnswer answer(const std::string& method, const std::string& args_json = "[]");
    // The same, the result's JSON text only ("null" when the call failed).
    std::string call(const std::string& method, const std::string& args_json = "[]");
    // Every script evaluated so far, and the patches among them, in order.
    std::vector<std::string> scripts() const;
    std::vector<std::string> patches() const;
    // What the window had a screen reader say, in order.
    struct Announcement {
        std::string text;
        bool urgent = false;
        bool operator==(const Announcement&) const = default;
    };
    std::vector<Announcement> announcements() const;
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
    bool announce(const std::string& text, bool urgent) override;
    void destroy() override;
    bool alive() override;
    std::optional<WindowHandle> handle() override;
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
    std::vector<std::string> scripts_;
    std::vector<Announcement> announcements_;
};

class FakeWebToolkit final : public WebToolkit {
  public:
    explicit FakeWebToolkit(FakeDesktop* desktop = nullptr) : desktop_(desktop) {}

    std::vector<std::shared_ptr<FakeWebWindow>> windows() const;  // alive ones
    std::shared_ptr<FakeWebWindow> window_titled(const std::string& title) const;
    // Waits until a window with the title exists (or the timeout passed).
    std::shared_ptr<FakeWebWindow> wait_for_window(const std::string& title, int timeout_ms = 5000);
    std::optional<std::vector<Screen>> screen_list = std::vector<Screen>{{0, 0, 1920, 1080}};
    // The monitors' work areas; unset, the screens.
    std::optional<std::vector<Rect>> work_area_list;
    double scale = 1.0;
    bool drag_self_only = false;
    bool fail_create = false;
    bool fail_loop = false;
    bool loop_ran = false;
    // Ends the event loop even with windows open.
    void quit();

    void set_drag_region_self_only(bool self_only) override { drag_self_only = self_only; }
    std::shared_ptr<WebWindow> create_window(const WindowOptions& options) override;
    std::optional<std::vector<Screen>> screens() override { return screen_list; }
    std::optional<std::vector<Rect>> work_areas() override {
        return work_area_list ? work_area_list : screen_list;
    }
    double page_scale() override { return scale; }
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

}  // namespace lirevo::fake
