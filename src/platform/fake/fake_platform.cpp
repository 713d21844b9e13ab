#include "platform/fake/fake_platform.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

namespace lirevo::fake {

// ---- desktop ----

WindowHandle FakeDesktop::add_window(const std::string& title, Rect rect, int pid) {
    std::lock_guard lock(mutex_);
    WindowHandle handle = next_++;
    windows_[handle] = Window{title, rect, pid, false};
    return handle;
}

void FakeDesktop::remove_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    windows_.erase(window);
    if (foreground_ == window) foreground_.reset();
}

void FakeDesktop::set_title(WindowHandle window, const std::string& title) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(window); it != windows_.end()) it->second.title = title;
}

void FakeDesktop::set_foreground(std::optional<WindowHandle> window) {
    std::lock_guard lock(mutex_);
    foreground_ = window;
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
    if (fail_queries || it == windows_.end() || it->second.pid == 0) return std::nullopt;
    return it->second.pid;
}

std::optional<std::string> FakeDesktop::process_executable_name(int process_id) {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(process_id);
    if (fail_queries || it == processes_.end()) return std::nullopt;
    return it->second.executable;
}

bool FakeDesktop::is_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    return windows_.count(window) != 0;
}

bool FakeDesktop::restore_and_activate(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (fail_queries || it == windows_.end()) return false;
    it->second.minimized = false;
    foreground_ = window;
    ++activations;
    return true;
}

std::optional<std::vector<Screen>> FakeDesktop::screens() {
    std::lock_guard lock(mutex_);
    if (fail_queries) return std::nullopt;
    return screens_;
}

// ---- keyboard ----

namespace {

std::vector<std::string> split_keys(const std::string& combination) {
    std::vector<std::string> keys;
    std::string key;
    std::istringstream in(combination);
    while (std::getline(in, key, '+')) {
        if (!key.empty()) keys.push_back(key);
    }
    return keys;
}

}  // namespace

class FakeRecording final : public KeyRecording {
  public:
    explicit FakeRecording(FakeKeyboard& keyboard) : keyboard_(keyboard) {}
    ~FakeRecording() override {
        std::lock_guard lock(keyboard_.mutex_);
        --keyboard_.recordings_;
    }
    std::optional<KeyEvent> next_event(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock lock(keyboard_.mutex_);
        if (!keyboard_.recorded_cv_.wait_until(lock, deadline,
                                               [this] { return !keyboard_.recorded_.empty(); })) {
            return std::nullopt;
        }
        KeyEvent event = keyboard_.recorded_.front();
        keyboard_.recorded_.pop_front();
        return event;
    }

  private:
    FakeKeyboard& keyboard_;
};

void FakeKeyboard::hold(const std::string& combination) {
    std::lock_guard lock(mutex_);
    held_ = combination;
}

void FakeKeyboard::release_all() {
    std::lock_guard lock(mutex_);
    held_.clear();
}

int FakeKeyboard::fire_release(const std::string& combination) {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : hotkeys_) {
            if (entry.first == combination) callbacks.push_back(entry.second);
        }
    }
    for (auto& callback : callbacks) callback();
    return static_cast<int>(callbacks.size());
}

void FakeKeyboard::queue_recorded(const std::vector<KeyEvent>& events) {
    {
        std::lock_guard lock(mutex_);
        recorded_.insert(recorded_.end(), events.begin(), events.end());
    }
    recorded_cv_.notify_all();
}

void FakeKeyboard::emit_to_listeners(const KeyEvent& event) {
    std::vector<std::function<void(const KeyEvent&)>> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, callback] : listeners_) callbacks.push_back(callback);
    }
    for (auto& callback : callbacks) callback(event);
}

std::vector<KeyEvent> FakeKeyboard::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> FakeKeyboard::registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> combinations;
    for (const auto& [id, entry] : hotkeys_) combinations.push_back(entry.first);
    return combinations;
}

bool FakeKeyboard::recording_active() const {
    std::lock_guard lock(mutex_);
    return recordings_ > 0;
}

std::optional<std::string> FakeKeyboard::normalize_combination(const std::string& text) {
    auto keys = split_keys(text);
    if (keys.empty()) return std::nullopt;
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : "+") + key;
    return joined;
}

std::optional<bool> FakeKeyboard::is_combination_held(const std::string& combination) {
    std::lock_guard lock(mutex_);
    ++state_queries;
    if (fail_state_query) return std::nullopt;
    return !held_.empty() && held_ == combination;
}

Status FakeKeyboard::register_hotkey(const std::string& combination,
                                     std::function<void()> on_release, HotkeyId& id) {
    std::lock_guard lock(mutex_);
    if (auto it = refuse.find(combination); it != refuse.end()) return Status::failure(it->second);
    if (split_keys(combination).empty()) return Status::failure("empty key combination");
    id = next_id_++;
    hotkeys_[id] = {combination, std::move(on_release)};
    return Status::success();
}

bool FakeKeyboard::unregister_hotkey(HotkeyId id) {
    std::lock_guard lock(mutex_);
    return hotkeys_.erase(id) != 0;
}

void FakeKeyboard::remove_all_hooks() {
    std::lock_guard lock(mutex_);
    hotkeys_.clear();
    listeners_.clear();
    ++remove_all_calls;
}

bool FakeKeyboard::send_keys(const std::vector<KeyEvent>& events) {
    {
        std::lock_guard lock(mutex_);
        if (fail_send) return false;
        sent_.insert(sent_.end(), events.begin(), events.end());
    }
    return true;
}

bool FakeKeyboard::send_combination(const std::string& combination) {
    auto keys = split_keys(combination);
    std::vector<KeyEvent> events;
    for (const auto& key : keys) events.push_back({key, true});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) events.push_back({*it, false});
    if (!send_keys(events)) return false;
    if (on_combination_sent) on_combination_sent(combination);
    return true;
}

std::unique_ptr<KeyRecording> FakeKeyboard::begin_recording() {
    std::lock_guard lock(mutex_);
    ++recordings_;
    return std::make_unique<FakeRecording>(*this);
}

std::optional<ListenerId> FakeKeyboard::add_listener(
    std::function<void(const KeyEvent&)> callback) {
    std::lock_guard lock(mutex_);
    ListenerId id = next_id_++;
    listeners_[id] = std::move(callback);
    return id;
}

void FakeKeyboard::remove_listener(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

// ---- mouse ----

void FakeMouse::click() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, callback] : listeners_) callbacks.push_back(callback);
    }
    for (auto& callback : callbacks) callback();
}

Status FakeMouse::add_click_listener(std::function<void()> on_left_release, ListenerId& id) {
    std::lock_guard lock(mutex_);
    if (fail_install) return Status::failure("no mouse hook");
    id = next_++;
    listeners_[id] = std::move(on_left_release);
    return Status::success();
}

void FakeMouse::remove_click_listener(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

// ---- clipboard ----

void FakeClipboard::put(const std::optional<std::string>& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    ++sequence_;
}

std::optional<std::string> FakeClipboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::optional<std::uint64_t> FakeClipboard::sequence_number() {
    std::lock_guard lock(mutex_);
    if (fail_sequence) return std::nullopt;
    return sequence_;
}

std::optional<std::string> FakeClipboard::get_text() {
    std::lock_guard lock(mutex_);
    if (fail_read) return std::nullopt;
    return text_;
}

bool FakeClipboard::set_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (fail_set) return false;
    text_ = text;
    ++sequence_;
    return true;
}

bool FakeClipboard::clear() {
    std::lock_guard lock(mutex_);
    if (fail_clear) return false;
    text_.reset();
    ++sequence_;
    return true;
}

// ---- accessibility ----

void FakeAccessibility::set_selection(WindowHandle window, std::optional<std::string> text,
                                      RectF origin) {
    std::lock_guard lock(mutex_);
    if (text) {
        selections_[window] = std::make_shared<Range>(*text, origin);
    } else {
        selections_.erase(window);
    }
}

void FakeAccessibility::set_elements(WindowHandle window, std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    elements_[window] = std::move(names);
}

std::optional<SelectedText> FakeAccessibility::selection_in_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(window);
    if (it == selections_.end()) return std::nullopt;
    const auto& text = it->second->text;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    return SelectedText{text, it->second};
}

std::vector<TextElement> FakeAccessibility::text_elements(WindowHandle window) {
    std::lock_guard lock(mutex_);
    std::vector<TextElement> result;
    auto it = elements_.find(window);
    if (it == elements_.end()) return result;
    double top = 0;
    for (const auto& name : it->second) {
        result.push_back({name, std::make_shared<Range>(name, RectF{0, top, 10, top + 20})});
        top += 30;
    }
    return result;
}

std::optional<RectF> FakeAccessibility::range_rect(const TextRange& range, int offset, int length) {
    const auto* fake = dynamic_cast<const Range*>(&range);
    if (fake == nullptr || offset < 0 || length <= 0) return std::nullopt;
    const RectF& o = fake->origin;
    const double width = o.right - o.left;
    return RectF{o.left + offset * width, o.top, o.left + (offset + length) * width, o.bottom};
}

bool FakeAccessibility::select_range(const TextRange&) {
    std::lock_guard lock(mutex_);
    ++selects;
    return true;
}

// ---- web windows ----

WindowModel::WindowModel(const WindowOptions& options,
                         const std::optional<std::vector<Screen>>& screens) {
    visible_ = !options.hidden;
    on_top_ = options.on_top;
    rect_ = Rect{options.x.value_or(0), options.y.value_or(0), options.width, options.height};
    if (!options.x || !options.y) {
        const Screen screen =
            screens && !screens->empty() ? screens->front() : Screen{0, 0, 1920, 1080};
        rect_.x = screen.x + (screen.width - options.width) / 2;
        rect_.y = screen.y + (screen.height - options.height) / 2;
    }
}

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

Rect WindowModel::last_rect() const {
    std::lock_guard lock(mutex_);
    return rect_;
}

bool WindowModel::alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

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

FakeWebWindow::FakeWebWindow(FakeWebToolkit& toolkit, WindowOptions options, WindowHandle handle)
    : toolkit_(toolkit),
      options_(std::move(options)),
      handle_(handle),
      model_(options_, toolkit_.screen_list) {}

std::string FakeWebWindow::call(const std::string& method, const std::string& args_json) {
    auto api = options_.api;
    if (!api || !alive()) return "null";
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answer = promise->get_future();
    api->call(method, args_json, [promise](std::string result) {
        try {
            promise->set_value(std::move(result));
        } catch (...) {
        }
    });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "null";
    return answer.get();
}

std::vector<std::string> FakeWebWindow::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::vector<std::string> FakeWebWindow::patches() const {
    static const std::string prefix = "window.__lirevo_apply_state(";
    std::vector<std::string> result;
    for (const auto& script : scripts()) {
        if (script.rfind(prefix, 0) == 0 && script.size() > prefix.size() && script.back() == ')') {
            result.push_back(script.substr(prefix.size(), script.size() - prefix.size() - 1));
        }
    }
    return result;
}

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
    if (!page_loaded) return false;
    scripts_.push_back(script);
    return true;
}

void FakeWebWindow::destroy() {
    std::function<void()> closing;
    {
        std::lock_guard lock(mutex_);
        if (!model_.alive() || destroying_) return;
        destroying_ = true;
        closing = std::move(closing_);
        closing_ = nullptr;
    }
    // The closing handler sees the window still alive, as a toolkit's closing event does.
    if (closing) closing();
    model_.mark_gone();
    if (toolkit_.desktop_) toolkit_.desktop_->remove_window(handle_);
    toolkit_.window_gone();
}

bool FakeWebWindow::alive() { return model_.alive(); }

std::optional<WindowHandle> FakeWebWindow::handle() {
    if (!model_.alive()) return std::nullopt;
    return handle_;
}

void FakeWebWindow::set_closing_handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    closing_ = std::move(handler);
}

std::optional<std::vector<std::string>> FakeWebWindow::open_file_dialog(
    const std::vector<FileFilter>&) {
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(mutex_);
    std::shared_ptr<FakeWebWindow> found;
    changed_.wait_until(lock, deadline, [&] {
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
    if (desktop_)
        handle = desktop_->add_window(options.title, {0, 0, options.width, options.height});
    auto window = std::make_shared<FakeWebWindow>(*this, options, handle);
    {
        std::lock_guard lock(mutex_);
        windows_.push_back(window);
    }
    changed_.notify_all();
    return window;
}

void FakeWebToolkit::window_gone() { changed_.notify_all(); }

bool FakeWebToolkit::run_event_loop(bool) {
    loop_ran = true;
    if (fail_loop) return false;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
        if (quit_) return true;
        return std::none_of(windows_.begin(), windows_.end(),
                            [](const auto& window) { return window->alive(); });
    });
    return true;
}

// ---- the rest ----

Status FakeLocalVoice::speak(const std::string& text, int rate_wpm, double volume,
                             const std::string& voice_id,
                             std::function<void(const LocalWordEvent&)>) {
    std::unique_lock lock(mutex_);
    if (!fail_with.empty()) return Status::failure(fail_with);
    spoken_.push_back({text, rate_wpm, volume, voice_id});
    speaking_ = true;
    stop_requested_ = false;
    stopped_.wait_for(lock, speech_duration, [this] { return stop_requested_; });
    speaking_ = false;
    return Status::success();
}

void FakeLocalVoice::stop() {
    std::lock_guard lock(mutex_);
    ++stops_;
    stop_requested_ = true;
    stopped_.notify_all();
}

std::vector<FakeLocalVoice::Spoken> FakeLocalVoice::spoken() const {
    std::lock_guard lock(mutex_);
    return spoken_;
}

int FakeLocalVoice::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

bool FakeLocalVoice::speaking() const {
    std::lock_guard lock(mutex_);
    return speaking_;
}

Status FakeMusicStream::open() {
    std::lock_guard lock(mutex_);
    calls_.push_back("open");
    if (!open_fails_with.empty()) return Status::failure(open_fails_with);
    opened_ = true;
    return Status::success();
}

Status FakeMusicStream::load(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    calls_.push_back("load");
    if (!opened_) return Status::failure("audio device not open");
    if (!load_fails_with.empty()) return Status::failure(load_fails_with);
    std::ifstream in(file, std::ios::binary);
    if (!in) return Status::failure("cannot open " + file.string());
    std::stringstream content;
    content << in.rdbuf();
    loaded_ = content.str();
    started_ = false;
    halted_ = false;
    paused_ = false;
    return Status::success();
}

void FakeMusicStream::set_volume(double volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
}

Status FakeMusicStream::play_once() {
    std::lock_guard lock(mutex_);
    calls_.push_back("play");
    if (!loaded_) return Status::failure("nothing loaded");
    started_ = true;
    halted_ = false;
    paused_ = false;
    started_at_ = Steady::now();
    paused_total_ = {};
    played_.push_back(*loaded_);
    return Status::success();
}

std::chrono::milliseconds FakeMusicStream::audible_locked() const {
    if (!started_) return {};
    const auto until = paused_ ? paused_at_ : Steady::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - started_at_ -
                                                                 paused_total_);
}

bool FakeMusicStream::playing() {
    std::lock_guard lock(mutex_);
    if (!started_ || halted_) return false;
    return never_finishes || paused_ || audible_locked() < duration;
}

bool FakeMusicStream::paused() {
    std::lock_guard lock(mutex_);
    return started_ && !halted_ && paused_;
}

void FakeMusicStream::pause() {
    std::lock_guard lock(mutex_);
    calls_.push_back("pause");
    if (!started_ || halted_ || paused_) return;
    paused_ = true;
    paused_at_ = Steady::now();
}

void FakeMusicStream::resume() {
    std::lock_guard lock(mutex_);
    calls_.push_back("resume");
    if (!paused_) return;
    paused_ = false;
    paused_total_ += Steady::now() - paused_at_;
}

void FakeMusicStream::halt() {
    std::lock_guard lock(mutex_);
    calls_.push_back("halt");
    if (started_ && !halted_) {
        audible_at_halt_.push_back(std::min(audible_locked(), duration));
        halted_ = true;
    }
    paused_ = false;
}

void FakeMusicStream::free() {
    std::lock_guard lock(mutex_);
    calls_.push_back("free");
    loaded_.reset();
    started_ = false;
}

std::vector<std::string> FakeMusicStream::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

std::vector<std::string> FakeMusicStream::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

double FakeMusicStream::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

std::vector<std::chrono::milliseconds> FakeMusicStream::audible_at_halt() const {
    std::lock_guard lock(mutex_);
    return audible_at_halt_;
}

std::chrono::milliseconds FakeMusicStream::audible_time() const {
    std::lock_guard lock(mutex_);
    return audible_locked();
}

bool FakeOcr::has_language(const std::string& language) {
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

Status FakeOcr::recognize(const Image&, const std::string&, OcrResult& out) {
    if (!fail_with.empty()) return Status::failure(fail_with);
    out = result;
    return Status::success();
}

std::optional<Image> FakeScreenCapture::grab(const Rect&) { return image; }

UserStore::Read FakeUserStore::read_value(const std::string& key, const std::string& name,
                                          std::string& value, std::string& error) {
    if (fail_all) {
        error = "access denied";
        return Read::failed;
    }
    auto it = values.find(key + "\\" + name);
    if (it == values.end()) return Read::missing;
    value = it->second;
    return Read::found;
}

Status FakeUserStore::write_value(const std::string& key, const std::string& name,
                                  const std::string& value) {
    if (fail_all) return Status::failure("access denied");
    values[key + "\\" + name] = value;
    return Status::success();
}

Status FakeUserStore::delete_value(const std::string& key, const std::string& name) {
    if (fail_all) return Status::failure("access denied");
    values.erase(key + "\\" + name);
    return Status::success();
}

Status FakeUserStore::set_login_start(const std::string& entry, const std::string& executable_path,
                                      bool enabled) {
    if (fail_all) return Status::failure("access denied");
    if (enabled) {
        login_entries[entry] = executable_path;
    } else {
        login_entries.erase(entry);
    }
    return Status::success();
}

bool FakeUserStore::has_login_start(const std::string& entry) {
    return !fail_all && login_entries.count(entry) != 0;
}

bool FakeBrowser::open_url(const std::string& url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
    opened.push_back(url);
    return true;
}

FakePaths::FakePaths(std::filesystem::path root, std::filesystem::path resources)
    : root_(std::move(root)), resources_(std::move(resources)) {}

std::optional<std::string> FakePaths::env(const std::string& name) {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

bool FakeOverlay::create(const Rect& rect) {
    created = true;
    where = rect;
    return true;
}
bool FakeOverlay::update_frame(const Image&, int x, int y) {
    if (!created) return false;
    ++frames;
    where.x = x;
    where.y = y;
    return true;
}
bool FakeOverlay::show() { return created && (shown = true); }
bool FakeOverlay::hide() {
    shown = false;
    return created;
}
std::optional<Rect> FakeOverlay::rect() {
    if (!created) return std::nullopt;
    return where;
}
void FakeOverlay::destroy() { created = shown = false; }
std::optional<WindowHandle> FakeOverlay::handle() {
    if (!created) return std::nullopt;
    return 0x7000;
}

FakePlatform::FakePlatform(std::filesystem::path root, std::filesystem::path resources) {
    auto d = std::make_unique<FakeDesktop>();
    desktop = d.get();
    auto k = std::make_unique<FakeKeyboard>();
    keyboard = k.get();
    auto m = std::make_unique<FakeMouse>();
    mouse = m.get();
    auto c = std::make_unique<FakeClipboard>();
    clipboard = c.get();
    keyboard->on_combination_sent = [c = clipboard](const std::string& combination) {
        if (c->on_copy_shortcut) c->on_copy_shortcut(combination);
    };
    auto a = std::make_unique<FakeAccessibility>();
    accessibility = a.get();
    auto w = std::make_unique<FakeWebToolkit>(desktop);
    web = w.get();
    auto v = std::make_unique<FakeLocalVoice>();
    local_voice = v.get();
    auto music_stream = std::make_unique<FakeMusicStream>();
    music = music_stream.get();
    auto o = std::make_unique<FakeOcr>();
    ocr = o.get();
    auto s = std::make_unique<FakeScreenCapture>();
    screen_capture = s.get();
    auto r = std::make_unique<FakeRegionPicker>();
    region_picker = r.get();
    auto u = std::make_unique<FakeUserStore>();
    user_store = u.get();
    auto b = std::make_unique<FakeBrowser>();
    browser = b.get();
    auto p = std::make_unique<FakePaths>(std::move(root), std::move(resources));
    paths = p.get();
    platform.desktop = std::move(d);
    platform.keyboard = std::move(k);
    platform.mouse = std::move(m);
    platform.clipboard = std::move(c);
    platform.accessibility = std::move(a);
    platform.web = std::move(w);
    platform.local_voice = std::move(v);
    platform.music = std::move(music_stream);
    platform.ocr = std::move(o);
    platform.screen_capture = std::move(s);
    platform.region_picker = std::move(r);
    platform.user_store = std::move(u);
    platform.browser = std::move(b);
    platform.paths = std::move(p);
    platform.make_overlay = [this]() -> std::unique_ptr<OverlayWindow> {
        auto overlay = std::make_unique<FakeOverlay>();
        overlays.push_back(overlay.get());
        return overlay;
    };
}

}  // namespace lirevo::fake
