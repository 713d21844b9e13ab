/*
 * Keeps windows, processes, screens and the foreground window in memory, where a test sets them
 * and the code under test reads them back. One mutex guards these tables. Changing a detail of an
 * unknown window does nothing, and asking for one gives an empty answer. Setting fail_queries
 * makes the lookups fail without altering the tables, so clearing it brings the earlier answers
 * back. Windows and processes are linked only by pid: an executable name is found once set_process
 * has been called with the pid given to add_window.
 */
#include "platform/fake/fake_desktop.hpp"

namespace lirevo::fake {

WindowHandle FakeDesktop::add_window(const std::string& title, Rect rect, int pid) {
    std::lock_guard lock(mutex_);
    // Handles count upward and are not reused after a removal, so a stale handle does not come to
    // name a newer window.
    WindowHandle handle = next_++;
    windows_[handle] = Window{title, rect, pid, false, {}};
    return handle;
}

void FakeDesktop::remove_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    windows_.erase(window);
    // Keeps the foreground from naming a window that is gone.
    if (foreground_ == window) foreground_.reset();
}

void FakeDesktop::set_title(WindowHandle window, const std::string& title) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(window); it != windows_.end()) it->second.title = title;
}

void FakeDesktop::set_class_names(WindowHandle window, std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(window); it != windows_.end())
        it->second.class_names = std::move(names);
}

std::vector<std::string> FakeDesktop::window_class_names(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (fail_queries || it == windows_.end()) return {};
    return it->second.class_names;
}

void FakeDesktop::set_foreground(std::optional<WindowHandle> window) {
    {
        std::lock_guard lock(mutex_);
        foreground_ = window;
    }
    // Called after the lock is released, so a handler that queries the desktop from this thread
    // does not block on a mutex the thread already holds.
    on_change_();
}

bool FakeDesktop::watch_changes(std::function<void()> on_change) {
    // When refused, the handler is dropped and any handler set earlier stays in place.
    if (!notifies_changes) return false;
    on_change_.set(std::move(on_change));
    return true;
}

void FakeDesktop::set_process(int pid, const std::string& executable) {
    std::lock_guard lock(mutex_);
    processes_[pid] = Process{executable};
}

void FakeDesktop::set_screens(std::optional<std::vector<Screen>> screens) {
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
}

std::optional<WindowHandle> FakeDesktop::foreground_window() {
    std::lock_guard lock(mutex_);
    if (fail_queries) return std::nullopt;
    return foreground_;
}

std::optional<std::string> FakeDesktop::window_title(WindowHandle window) {
    std::lock_guard lock(mutex_);
    // Counts each request, including those that fail.
    ++title_queries;
    auto it = windows_.find(window);
    if (fail_queries || it == windows_.end()) return std::nullopt;
    return it->second.title;
}

std::optional<Rect> FakeDesktop::window_rect(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (fail_queries || it == windows_.end()) return std::nullopt;
    return it->second.rect;
}

std::optional<int> FakeDesktop::window_process_id(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    // A pid of 0 marks a window whose process is unknown, so it is never returned as an id.
    if (fail_queries || it == windows_.end() || it->second.pid == 0) return std::nullopt;
    return it->second.pid;
}

std::optional<std::string> FakeDesktop::process_executable_name(int process_id) {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(process_id);
    if (fail_queries || it == processes_.end()) return std::nullopt;
    return it->second.executable;
}

// Ignores fail_queries: a window still exists while questions about it fail.
bool FakeDesktop::is_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    return windows_.count(window) != 0;
}

void FakeDesktop::set_rect(WindowHandle window, Rect rect) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(window); it != windows_.end()) it->second.rect = rect;
}

void FakeDesktop::set_minimized(WindowHandle window, bool minimized) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(window); it != windows_.end()) it->second.minimized = minimized;
}

std::optional<bool> FakeDesktop::is_minimized(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (fail_queries || it == windows_.end()) return std::nullopt;
    return it->second.minimized;
}

bool FakeDesktop::restore_and_activate(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (fail_queries || it == windows_.end()) return false;
    it->second.minimized = false;
    // Sets the foreground directly, without the change callback that set_foreground runs.
    foreground_ = window;
    ++activations;
    return true;
}

std::optional<std::vector<Screen>> FakeDesktop::screens() {
    std::lock_guard lock(mutex_);
    if (fail_queries) return std::nullopt;
    return screens_;
}

}  // namespace lirevo::fake
