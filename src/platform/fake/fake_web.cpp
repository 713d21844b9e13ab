/*
 * Stands in for a desktop's web windows without drawing anything. Each window passes its place and
 * state to a WindowModel with its own lock, keeps scripts and announcements under a second lock,
 * and sends calls through the bridge's dispatcher as a page would. The toolkit holds the windows
 * in a list and signals one condition variable when a window is added or goes, or when quit is
 * called; the event loop and wait_for_window sleep on it. Closing marks the model gone first and
 * wakes the loop afterwards.
 */
#include "platform/fake/fake_web.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "platform/common/bridge_protocol.hpp"

namespace lirevo::fake {

// Takes no lock, since no other thread can reach the object before it is built.
WindowModel::WindowModel(const WindowOptions& options,
                         const std::optional<std::vector<Screen>>& screens) {
    visible_ = !options.hidden;
    on_top_ = options.on_top;
    rect_ = Rect{options.x.value_or(0), options.y.value_or(0), options.width, options.height};
    // One missing coordinate is enough to centre both: an x given without a y is replaced.
    if (!options.x || !options.y) {
        // An unset or empty screen list falls back to 1920 by 1080 at the origin. An 800 by 600
        // window then lands at x = (1920 - 800) / 2 = 560 and y = (1080 - 600) / 2 = 240.
        const Screen screen =
            screens && !screens->empty() ? screens->front() : Screen{0, 0, 1920, 1080};
        rect_.x = screen.x + (screen.width - options.width) / 2;
        rect_.y = screen.y + (screen.height - options.height) / 2;
    }
}

// Also restores a minimized window, and counts each successful call, even when the window was
// already visible.
bool WindowModel::show() {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    visible_ = true;
    minimized_ = false;
    ++shows_;
    return true;
}

bool WindowModel::hide() {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    visible_ = false;
    return true;
}

// Leaves visible_ as it is: a minimized window still counts as shown until hide.
bool WindowModel::minimize() {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    minimized_ = true;
    return true;
}

bool WindowModel::resize(int width, int height) {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    rect_.width = width;
    rect_.height = height;
    ++resizes_;
    return true;
}

bool WindowModel::move(int x, int y) {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    rect_.x = x;
    rect_.y = y;
    return true;
}

bool WindowModel::set_on_top(bool on_top) {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    on_top_ = on_top;
    return true;
}

bool WindowModel::set_dark_title_bar(bool dark) {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    dark_ = dark;
    return true;
}

std::optional<Rect> WindowModel::rect() const {
    std::lock_guard lock(mutex_);
    if (!alive_) return std::nullopt;
    return rect_;
}

// Skips the alive check that rect makes; mark_gone leaves rect_ untouched, so the final place
// stays readable.
Rect WindowModel::last_rect() const {
    std::lock_guard lock(mutex_);
    return rect_;
}

bool WindowModel::alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

// Final: nothing sets alive_ again, so every later change is refused.
void WindowModel::mark_gone() {
    std::lock_guard lock(mutex_);
    alive_ = false;
    visible_ = false;
}

bool WindowModel::visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}
bool WindowModel::minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
}
bool WindowModel::on_top() const {
    std::lock_guard lock(mutex_);
    return on_top_;
}
std::optional<bool> WindowModel::dark_title_bar() const {
    std::lock_guard lock(mutex_);
    return dark_;
}
int WindowModel::show_count() const {
    std::lock_guard lock(mutex_);
    return shows_;
}
int WindowModel::resize_count() const {
    std::lock_guard lock(mutex_);
    return resizes_;
}

// The model must read options_, not the parameter, which has been moved from by then; this relies
// on options_ being declared before model_. The screen list is read once here, so changing it
// later does not move the window.
FakeWebWindow::FakeWebWindow(FakeWebToolkit& toolkit, WindowOptions options, WindowHandle handle)
    : toolkit_(toolkit),
      options_(std::move(options)),
      handle_(handle),
      model_(options_, toolkit_.screen_list) {}

// Blocks the calling thread until the API replies, on whichever thread that happens. The promise
// is shared with the callback, so a reply that comes after the time-out still finds it alive.
CallAnswer FakeWebWindow::answer(const std::string& method, const std::string& args_json) {
    if (!alive()) return CallError{CallErrorKind::unknown_method, "the window has gone"};
    auto promise = std::make_shared<std::promise<CallAnswer>>();
    auto answer = promise->get_future();
    bridge_protocol::Call request;
    request.method = method;
    request.args_json = args_json;
    bridge_protocol::dispatch(request, options_.api.get(), [promise](CallAnswer result) {
        try {
            promise->set_value(std::move(result));
        } catch (const std::future_error&) {
            // A second reply: the first one was the answer, as in a real toolkit.
        }
    });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return CallError{CallErrorKind::failed, "no answer within 30 s"};
    return answer.get();
}

// A failed call and one whose result is JSON null look the same here; use answer to tell them
// apart.
std::string FakeWebWindow::call(const std::string& method, const std::string& args_json) {
    CallAnswer result = answer(method, args_json);
    return result.ok() ? std::move(result).value() : std::string("null");
}

std::vector<std::string> FakeWebWindow::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::vector<std::string> FakeWebWindow::patches() const {
    std::vector<std::string> result;
    // Works on the copy from scripts, which takes the lock itself; holding mutex_ here as well
    // would deadlock.
    for (const auto& script : scripts()) {
        if (auto patch = bridge_protocol::patch_of_script(script)) result.push_back(*patch);
    }
    return result;
}

// Takes the same path as destroy, so the closing handler can refuse this too.
void FakeWebWindow::close_by_user() { destroy(); }

bool FakeWebWindow::show() { return model_.show(); }
bool FakeWebWindow::hide() { return model_.hide(); }
bool FakeWebWindow::minimize() { return model_.minimize(); }
bool FakeWebWindow::resize(int width, int height) { return model_.resize(width, height); }
bool FakeWebWindow::move(int x, int y) { return model_.move(x, y); }
bool FakeWebWindow::set_on_top(bool on_top) { return model_.set_on_top(on_top); }
bool FakeWebWindow::set_dark_title_bar(bool dark) { return model_.set_dark_title_bar(dark); }
std::optional<Rect> FakeWebWindow::rect() { return model_.rect(); }

bool FakeWebWindow::evaluate_script(const std::string& script) {
    if (!model_.alive()) return false;
    std::lock_guard lock(mutex_);
    // A script refused here is not recorded, so it never shows up in scripts or patches.
    if (!page_loaded) return false;
    scripts_.push_back(script);
    return true;
}

bool FakeWebWindow::announce(const std::string& text, bool urgent) {
    if (!model_.alive()) return false;
    std::lock_guard lock(mutex_);
    announcements_.push_back({text, urgent});
    return true;
}

std::vector<FakeWebWindow::Announcement> FakeWebWindow::announcements() const {
    std::lock_guard lock(mutex_);
    return announcements_;
}

void FakeWebWindow::destroy() {
    // The caller's thread stands for the toolkit's. The closing handler sees the window still
    // alive, as a toolkit's closing event does.
    if (!model_.alive() || !run_closing()) return;
    // Must come before window_gone: the loop counts windows still alive, and if woken earlier it
    // would go back to sleep with nothing left to wake it.
    model_.mark_gone();
    if (toolkit_.desktop_) toolkit_.desktop_->remove_window(handle_);
    toolkit_.window_gone();
}

bool FakeWebWindow::alive() { return model_.alive(); }

std::optional<WindowHandle> FakeWebWindow::handle() {
    if (!model_.alive()) return std::nullopt;
    return handle_;
}

std::optional<std::vector<std::string>> FakeWebWindow::open_file_dialog(
    const std::vector<FileFilter>&) {
    // The filters are ignored and the choice is not used up: each dialog gets the same answer
    // until the test changes it.
    std::lock_guard lock(mutex_);
    return next_open_choice;
}

std::optional<std::string> FakeWebWindow::save_file_dialog(const std::string&,
                                                           const std::vector<FileFilter>&) {
    std::lock_guard lock(mutex_);
    return next_save_choice;
}

// ---- web toolkit ----

std::vector<std::shared_ptr<FakeWebWindow>> FakeWebToolkit::windows() const {
    // Locks are taken in the order toolkit, then window model, because alive locks the model. Code
    // holding a model's lock must therefore not call into the toolkit.
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FakeWebWindow>> alive;
    for (const auto& window : windows_) {
        if (window->alive()) alive.push_back(window);
    }
    return alive;
}

std::shared_ptr<FakeWebWindow> FakeWebToolkit::window_titled(const std::string& title) const {
    for (const auto& window : windows()) {
        if (window->options().title == title) return window;
    }
    return nullptr;
}

std::shared_ptr<FakeWebWindow> FakeWebToolkit::wait_for_window(const std::string& title,
                                                               int timeout_ms) {
    // A fixed deadline, so that wake-ups for other windows do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(mutex_);
    std::shared_ptr<FakeWebWindow> found;
    changed_.wait_until(lock, deadline, [&] {
        // Searches the list directly because windows would lock mutex_ a second time. Windows that
        // have gone match too, unlike in window_titled.
        for (const auto& window : windows_) {
            if (window->options().title == title) {
                found = window;
                return true;
            }
        }
        return false;
    });
    return found;
}

void FakeWebToolkit::quit() {
    {
        std::lock_guard lock(mutex_);
        // Never reset: a loop started after quit returns at once.
        quit_ = true;
    }
    changed_.notify_all();
}

std::shared_ptr<WebWindow> FakeWebToolkit::create_window(const WindowOptions& options) {
    if (fail_create) return nullptr;
    WindowHandle handle;
    {
        std::lock_guard lock(mutex_);
        handle = next_++;
    }
    // With a desktop, its handle replaces the toolkit's own number. The window is added there
    // first because the constructor needs the final handle, which destroy later uses to remove it.
    if (desktop_)
        handle = desktop_->add_window(options.title, {0, 0, options.width, options.height});
    auto window = std::make_shared<FakeWebWindow>(*this, options, handle);
    {
        std::lock_guard lock(mutex_);
        // Entries are never removed, so a closed window's object lives as long as the toolkit and
        // only the alive check filters it out.
        windows_.push_back(window);
    }
    changed_.notify_all();
    return window;
}

void FakeWebToolkit::window_gone() {
    // Through the loop's lock: the window was marked gone under its own lock only, and a
    // notification between the loop's look at the windows and its wait would be lost (the
    // loop would then wait for ever).
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

// Returns false only when fail_loop is set, and loop_ran is true even then.
bool FakeWebToolkit::run_event_loop(bool) {
    loop_ran = true;
    if (fail_loop) return false;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
        if (quit_) return true;
        // True for an empty list as well, so a loop started before any window is created ends
        // immediately.
        return std::none_of(windows_.begin(), windows_.end(),
                            [](const auto& window) { return window->alive(); });
    });
    return true;
}

}  // namespace lirevo::fake
