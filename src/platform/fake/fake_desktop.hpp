#pragma once
// A desktop of windows, processes and screens that a test arranges.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/change_watch.hpp"
#include "platform/api/desktop.hpp"

namespace lirevo::fake {

// Desktop: a set of windows with titles, rectangles and processes; one is in front.
class FakeDesktop final : public Desktop {
  public:
    struct Window {
        std::string title;
        Rect rect;
        int pid = 0;
        bool minimized = false;
        std::vector<std::string> class_names;
    };
    struct Process {
        std::string executable;
    };

    WindowHandle add_window(const std::string& title, Rect rect = {0, 0, 400, 300}, int pid = 0);
    void remove_window(WindowHandle window);
    void set_title(WindowHandle window, const std::string& title);
    void set_foreground(std::optional<WindowHandle> window);
    void set_rect(WindowHandle window, Rect rect);
    void set_minimized(WindowHandle window, bool minimized);
    void set_class_names(WindowHandle window, std::vector<std::string> names);
    void set_process(int pid, const std::string& executable);
    void set_screens(std::optional<std::vector<Screen>> screens);
    bool fail_queries = false;  // every query answers as failed
    bool dpi_aware_result = true;
    // When set before `watch_changes`, the desktop reports every `set_foreground` to it.
    bool notifies_changes = false;
    int activations = 0;    // restore_and_activate calls that succeeded
    int title_queries = 0;  // window_title calls

    bool make_dpi_aware() override { return dpi_aware_result; }
    std::optional<WindowHandle> foreground_window() override;
    bool watch_changes(std::function<void()> on_change) override;
    std::optional<std::string> window_title(WindowHandle window) override;
    std::optional<Rect> window_rect(WindowHandle window) override;
    std::optional<int> window_process_id(WindowHandle window) override;
    std::optional<std::string> process_executable_name(int process_id) override;
    std::vector<std::string> window_class_names(WindowHandle window) override;
    bool is_window(WindowHandle window) override;
    std::optional<bool> is_minimized(WindowHandle window) override;
    bool restore_and_activate(WindowHandle window) override;
    std::optional<std::vector<Screen>> screens() override;

  private:
    std::mutex mutex_;
    WindowHandle next_ = 0x1000;
    std::map<WindowHandle, Window> windows_;
    std::map<int, Process> processes_;
    std::optional<WindowHandle> foreground_;
    std::optional<std::vector<Screen>> screens_ = std::vector<Screen>{{0, 0, 1920, 1080}};
    ChangeCallback on_change_;
};

}  // namespace lirevo::fake
