#include "platform/linux/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's Status macro is not used here and would clash with other names.
#undef Status

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/settings_store.hpp"
#include "base/trace.hpp"
#include "platform/api/change_watch.hpp"
#include "platform/common/key_combination.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_synthetic_keys.hpp"

namespace lirevo::linux_backend {
namespace {

// ---- key names ----

const std::map<std::string, std::vector<unsigned long>>& named_keys() {
    static const std::map<std::string, std::vector<unsigned long>> keys = {
        {"ctrl", {XK_Control_L, XK_Control_R}},
        {"alt", {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_ISO_Level3_Shift}},
        {"shift", {XK_Shift_L, XK_Shift_R}},
        {"windows", {XK_Super_L, XK_Super_R}},
        {"space", {XK_space}},
        {"enter", {XK_Return, XK_KP_Enter}},
        {"esc", {XK_Escape}},
        {"tab", {XK_Tab}},
        {"backspace", {XK_BackSpace}},
        {"delete", {XK_Delete}},
        {"insert", {XK_Insert}},
        {"home", {XK_Home}},
        {"end", {XK_End}},
        {"page up", {XK_Page_Up}},
        {"page down", {XK_Page_Down}},
        {"left", {XK_Left}},
        {"right", {XK_Right}},
        {"up", {XK_Up}},
        {"down", {XK_Down}},
        {"caps lock", {XK_Caps_Lock}},
        {"print screen", {XK_Print}},
        {"pause", {XK_Pause}},
        {"menu", {XK_Menu}},
        {",", {XK_comma}},
        {".", {XK_period}},
        {"-", {XK_minus}},
        {"=", {XK_equal}},
        {";", {XK_semicolon}},
        {"'", {XK_apostrophe}},
        {"/", {XK_slash}},
        {"\\", {XK_backslash}},
        {"[", {XK_bracketleft}},
        {"]", {XK_bracketright}},
        {"`", {XK_grave}},
    };
    return keys;
}

const std::map<std::string, std::string>& key_aliases() {
    static const std::map<std::string, std::string> aliases = {
        {"control", "ctrl"},   {"win", "windows"},     {"super", "windows"},
        {"cmd", "windows"},    {"return", "enter"},    {"escape", "esc"},
        {"del", "delete"},     {"ins", "insert"},      {"pgup", "page up"},
        {"pgdn", "page down"}, {"page_up", "page up"}, {"page_down", "page down"},
        {"option", "alt"},     {"altgr", "alt"},
    };
    return aliases;
}

std::optional<std::vector<unsigned long>> keysyms_for_name(const std::string& name) {
    const auto& keys = named_keys();
    if (auto it = keys.find(name); it != keys.end()) return it->second;
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        return std::vector<unsigned long>{XStringToKeysym(name.c_str())};
    }
    if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24)
            return std::vector<unsigned long>{static_cast<unsigned long>(XK_F1 + n - 1)};
    }
    return std::nullopt;
}

// The name of a key symbol as combination texts write it; empty when it has none there.
std::string name_for_keysym(unsigned long sym) {
    for (const auto& [name, syms] : named_keys()) {
        if (std::find(syms.begin(), syms.end(), sym) != syms.end()) return name;
    }
    if (sym >= XK_F1 && sym <= XK_F24) return "f" + std::to_string(sym - XK_F1 + 1);
    if ((sym >= XK_a && sym <= XK_z) || (sym >= XK_0 && sym <= XK_9)) {
        return std::string(1, static_cast<char>(sym));
    }
    if (sym >= XK_A && sym <= XK_Z) return std::string(1, static_cast<char>(sym - XK_A + XK_a));
    // Keys without a name of their own keep X's, lower case ("num_lock").
    if (const char* x_name = XKeysymToString(sym)) {
        std::string name = x_name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }
    return {};
}

std::vector<std::string> split_names(const std::string& text) {
    std::vector<std::string> names;
    std::string current;
    for (char c : text) {
        if (c == '+' && !current.empty()) {
            names.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (!current.empty()) names.push_back(current);
    for (auto& name : names) {
        auto first = name.find_first_not_of(' ');
        auto last = name.find_last_not_of(' ');
        name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
        if (auto alias = key_aliases().find(name); alias != key_aliases().end())
            name = alias->second;
    }
    return names;
}

// Which keys are held, from the server's key map once and then from XInput2 raw key events on
// the root window (every key of every keyboard, taken from no application).
class RawKeyWatch {
  public:
    RawKeyWatch()
        : thread_([this](Display* d) { return setup(d); },
                  [this](Display* d, XEvent& event) { on_event(d, event); }) {}

    // False when XInput2 is missing; the caller then asks the server itself.
    bool watching() const { return thread_.running(); }
    bool down(unsigned int keycode) const {
        return keycode < held_.size() && held_[keycode].load(std::memory_order_relaxed);
    }
    // Called after every key that goes down or up: first `on_change`, then `on_key`.
    ChangeCallback& on_change() { return on_change_; }
    ChangeCallback& on_key() { return on_key_; }

  private:
    bool setup(Display* d) {
        int event = 0, error = 0;
        if (!XQueryExtension(d, "XInputExtension", &opcode_, &event, &error)) return false;
        int major = 2, minor = 1;  // raw events reach root windows from 2.1 on
        if (XIQueryVersion(d, &major, &minor) != Success || major < 2 ||
            (major == 2 && minor < 1)) {
            return false;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        if (XISelectEvents(d, DefaultRootWindow(d), &mask, 1) != Success) return false;
        XSync(d, False);
        // Keys already held when the watch starts; a press or release after this comes as an
        // event.
        char keymap[32];
        if (!XQueryKeymap(d, keymap)) return false;
        for (unsigned int code = 0; code < held_.size(); ++code) {
            held_[code].store((keymap[code / 8] & (1 << (code % 8))) != 0);
        }
        return true;
    }

    void on_event(Display* d, XEvent& event) {
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_) return;
        if (!XGetEventData(d, cookie)) return;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            if (raw->detail >= 0 && static_cast<std::size_t>(raw->detail) < held_.size()) {
                const bool down = cookie->evtype == XI_RawKeyPress;
                // Auto-repeat sends presses of a key that is down already: no change.
                if (held_[raw->detail].exchange(down) != down) {
                    trace_event(down ? "key_down" : "key_up", std::to_string(raw->detail));
                    on_change_();
                    on_key_();
                }
            }
        }
        XFreeEventData(d, cookie);
    }

    int opcode_ = 0;
    std::array<std::atomic<bool>, 256> held_{};
    ChangeCallback on_change_;
    ChangeCallback on_key_;
    XEventThread thread_;
};

// Hotkeys that fire when their combination is released, seen through the raw key watch:
// nothing is grabbed, the keys still reach the application in front. A combination is armed
// when all its keys are down (one key of each alternative group, so "ctrl" is either Control
// key) and fires once when it stops being so, whichever of its keys goes up first.
class ReleaseHotkeys {
  public:
    using KeyCodes = std::vector<std::vector<unsigned int>>;

    HotkeyId add(KeyCodes keys, std::function<void()> on_release) {
        std::lock_guard lock(mutex_);
        const HotkeyId id = ++last_id_;
        entries_.emplace(id, Entry{std::move(keys), std::move(on_release), false});
        return id;
    }

    bool remove(HotkeyId id) {
        std::lock_guard lock(mutex_);
        return entries_.erase(id) > 0;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

    // After a key went down or up (on the watch's thread). The callbacks run under the lock,
    // so that once `remove` or `clear` has returned the removed ones are never called; a
    // callback may itself remove hotkeys (the lock is recursive).
    // While `suppressed`, nothing arms or fires.
    void check(const RawKeyWatch& keys, bool suppressed) {
        std::lock_guard lock(mutex_);
        std::vector<HotkeyId> released;
        for (auto& [id, entry] : entries_) {
            if (suppressed) {
                entry.armed = false;
                continue;
            }
            const bool held =
                std::all_of(entry.keys.begin(), entry.keys.end(), [&](const auto& group) {
                    return std::any_of(group.begin(), group.end(),
                                       [&](unsigned int code) { return keys.down(code); });
                });
            if (entry.armed && !held) released.push_back(id);
            entry.armed = held;
        }
        for (HotkeyId id : released) {
            auto it = entries_.find(id);
            if (it == entries_.end()) continue;
            const auto callback = it->second.on_release;
            if (callback) callback();
        }
    }

  private:
    struct Entry {
        KeyCodes keys;
        std::function<void()> on_release;
        bool armed;
    };
    std::recursive_mutex mutex_;
    std::map<HotkeyId, Entry> entries_;
    HotkeyId last_id_ = 0;
};

// ---- hotkeys that reach only this program ----

// XGrabKey answers a key another client holds with an error alone: the errors on the grab
// connections are counted; errors on every other connection go to the handler before.
std::mutex grab_error_lock;
std::map<Display*, unsigned long> grab_errors;
XErrorHandler previous_grab_handler = nullptr;

int grab_error_handler(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(grab_error_lock);
        if (auto it = grab_errors.find(display); it != grab_errors.end()) {
            ++it->second;
            return 0;
        }
    }
    return previous_grab_handler ? previous_grab_handler(display, event) : 0;
}

// What one hotkey takes: its key (each key code of it) with every modifier state it fires in,
// the lock keys' states included.
struct GrabKeys {
    std::vector<KeyCode> keys;
    std::vector<unsigned int> modifiers;
};

// The modifier bit the server gives a key symbol; 0 when the symbol is no modifier there.
unsigned int modifier_mask(Display* d, const XModifierKeymap& map, unsigned long sym) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map.max_keypermod; ++i) {
            if (map.modifiermap[modifier * map.max_keypermod + i] == code) return 1u << modifier;
        }
    }
    return 0;
}

// The keys to take for a combination: one key that is no modifier, with its modifiers (one of
// the bits of each: "alt" is Alt or AltGr) and each state of Num Lock, Caps Lock and Scroll
// Lock, which the watched hotkeys ignore too. nullopt for modifiers alone, two keys that are
// no modifiers, or a key the keyboard lacks.
std::optional<GrabKeys> grab_keys_for(Display* d, const std::string& combination) {
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return std::nullopt;
    GrabKeys grab;
    std::vector<unsigned int> states = {0};
    bool usable = true;
    for (const auto& name : split_names(combination)) {
        const auto syms = keysyms_for_name(name);
        if (!syms) {
            usable = false;
            break;
        }
        if (common::is_modifier_name(name)) {
            std::set<unsigned int> masks;
            for (unsigned long sym : *syms) {
                if (const unsigned int mask = modifier_mask(d, *map, sym)) masks.insert(mask);
            }
            if (masks.empty()) {
                usable = false;
                break;
            }
            std::vector<unsigned int> next;
            for (unsigned int state : states) {
                for (unsigned int mask : masks) next.push_back(state | mask);
            }
            states = std::move(next);
            continue;
        }
        if (!grab.keys.empty()) {
            usable = false;
            break;
        }
        for (unsigned long sym : *syms) {
            const KeyCode code = XKeysymToKeycode(d, sym);
            if (code != 0 && std::find(grab.keys.begin(), grab.keys.end(), code) == grab.keys.end())
                grab.keys.push_back(code);
        }
        if (grab.keys.empty()) {
            usable = false;
            break;
        }
    }
    std::set<unsigned int> locks = {LockMask};
    for (unsigned long sym : {XK_Num_Lock, XK_Scroll_Lock}) {
        if (const unsigned int mask = modifier_mask(d, *map, sym)) locks.insert(mask);
    }
    XFreeModifiermap(map);
    if (!usable || grab.keys.empty()) return std::nullopt;
    const std::vector<unsigned int> lock_masks(locks.begin(), locks.end());
    std::set<unsigned int> all;
    for (unsigned int state : states) {
        for (unsigned int subset = 0; subset < (1u << lock_masks.size()); ++subset) {
            unsigned int with_locks = state;
            for (std::size_t i = 0; i < lock_masks.size(); ++i) {
                if (subset & (1u << i)) with_locks |= lock_masks[i];
            }
            all.insert(with_locks);
        }
    }
    grab.modifiers.assign(all.begin(), all.end());
    return grab;
}

// Passive grabs of hotkeys on the root window, on a connection of their own whose thread takes
// the key events they bring (the raw key watch still sees every key, so the hotkeys fire as
// before); the application in front no longer gets those keys.
class KeyGrabs {
  public:
    KeyGrabs() : thread_([this](Display* d) { return setup(d); }, [](Display*, XEvent&) {}) {}
    ~KeyGrabs() {
        std::lock_guard lock(grab_error_lock);
        grab_errors.erase(display_);
    }
    KeyGrabs(const KeyGrabs&) = delete;
    KeyGrabs& operator=(const KeyGrabs&) = delete;

    bool available() const { return thread_.running(); }

    enum class Outcome { taken, held_elsewhere, not_one_key };

    // Takes the combination's keys, all or (when another client holds one) none.
    Outcome take(const std::string& combination, GrabKeys& taken) {
        std::lock_guard lock(mutex_);
        auto grab = grab_keys_for(display_, combination);
        if (!grab) return Outcome::not_one_key;
        const unsigned long before = errors();
        const Window root = DefaultRootWindow(display_);
        for (KeyCode key : grab->keys) {
            for (unsigned int modifiers : grab->modifiers) {
                XGrabKey(display_, key, modifiers, root, False, GrabModeAsync, GrabModeAsync);
            }
        }
        XSync(display_, False);
        if (errors() != before) {
            give_back_locked(*grab);
            return Outcome::held_elsewhere;
        }
        taken = std::move(*grab);
        return Outcome::taken;
    }

    void give_back(const GrabKeys& grab) {
        std::lock_guard lock(mutex_);
        give_back_locked(grab);
    }

  private:
    bool setup(Display* d) {
        display_ = d;
        // Installed when the first grab is made, after the toolkit has put its own handler
        // in place, so that this one comes first and passes the others' errors on.
        static std::once_flag installed;
        std::call_once(installed,
                       [] { previous_grab_handler = XSetErrorHandler(grab_error_handler); });
        std::lock_guard lock(grab_error_lock);
        grab_errors[d] = 0;
        return true;
    }

    void give_back_locked(const GrabKeys& grab) {
        const Window root = DefaultRootWindow(display_);
        // Only this connection's own grabs are released.
        for (KeyCode key : grab.keys) {
            for (unsigned int modifiers : grab.modifiers)
                XUngrabKey(display_, key, modifiers, root);
        }
        XSync(display_, False);
    }

    unsigned long errors() {
        std::lock_guard lock(grab_error_lock);
        return grab_errors[display_];
    }

    Display* display_ = nullptr;
    std::mutex mutex_;
    XEventThread thread_;
};

// A recording: the keyboard grabbed on a connection of its own, so that no application (and
// no passive watch of another program) gets the keys; the grab ends with the object.
class X11Recording final : public KeyRecording {
  public:
    X11Recording(Display* display, std::function<void()> on_end)
        : display_(display), on_end_(std::move(on_end)) {}
    ~X11Recording() override {
        XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
        XCloseDisplay(display_);
        if (on_end_) on_end_();
    }

    std::optional<KeyEvent> next_event(std::chrono::steady_clock::time_point deadline) override {
        if (auto pending = std::exchange(pending_, std::nullopt)) return pending;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (auto key = key_of(event)) return key;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            const int ready =
                ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
            if (ready < 0 && errno != EINTR) return std::nullopt;
            if (ready > 0 && (fd.revents & (POLLERR | POLLHUP))) return std::nullopt;
        }
    }

  private:
    // The grab's key events. The server keeps the press of a key it acts on itself
    // (Ctrl+Alt+F9 switches consoles) and sends only its release: that release comes after a
    // press made up for it, so the key still counts as held.
    std::optional<KeyEvent> key_of(XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) return std::nullopt;
        // The unshifted symbol of the key: Shift+1 is still "1".
        const KeySym sym =
            XkbKeycodeToKeysym(display_, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
        std::string name = name_for_keysym(sym);
        if (name.empty()) return std::nullopt;
        if (event.type == KeyPress) {
            pressed_.insert(name);
            return KeyEvent{std::move(name), true};
        }
        if (pressed_.insert(name).second) {
            pending_ = KeyEvent{name, false};
            return KeyEvent{std::move(name), true};
        }
        return KeyEvent{std::move(name), false};
    }

    Display* display_;
    std::function<void()> on_end_;
    std::set<std::string> pressed_;
    std::optional<KeyEvent> pending_;
};

// Takes the whole keyboard on a new connection; nullptr when it cannot. Another client's
// grab (an open menu) may end in a moment: a few tries.
std::unique_ptr<X11Recording> grab_keyboard(std::function<void()> on_end) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    // Held keys repeat as presses only, not as release and press pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime) == GrabSuccess) {
            XSync(d, False);
            return std::make_unique<X11Recording>(d, std::move(on_end));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    XCloseDisplay(d);
    return nullptr;
}

class X11Keyboard final : public Keyboard {
  public:
    X11Keyboard() {
        keys_.on_key().set([this] {
            // While recording, keys belong to the recording alone.
            hotkeys_.check(keys_, recordings_.load() > 0);
        });
    }
    ~X11Keyboard() override { keys_.on_key().set({}); }

    std::optional<std::string> normalize_combination(const std::string& text) override {
        return canonical_combination(text);
    }

    bool watch_changes(std::function<void()> on_change) override {
        if (!keys_.watching()) return false;
        keys_.on_change().set(std::move(on_change));
        return true;
    }

    std::optional<bool> is_combination_held(const std::string& combination) override {
        auto keys = keysyms_for_combination(combination);
        if (keys.empty()) return std::nullopt;
        // A recording takes every key: none counts as held for the program meanwhile.
        if (recordings_.load() > 0) return false;
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d) return std::nullopt;
        // The raw key watch keeps every key's state; without it, ask the server.
        char keymap[32];
        if (!keys_.watching() && !XQueryKeymap(d, keymap)) return std::nullopt;
        for (const auto& alternatives : keys) {
            bool down = false;
            for (unsigned long sym : alternatives) {
                // Answered from the connection's copy of the keyboard mapping.
                KeyCode code = XKeysymToKeycode(d, sym);
                if (code == 0) continue;
                if (keys_.watching() ? keys_.down(code)
                                     : (keymap[code / 8] & (1 << (code % 8))) != 0) {
                    down = true;
                    break;
                }
            }
            if (!down) return false;
        }
        return true;
    }

    Result<HotkeyId> register_hotkey(const std::string& combination,
                                     std::function<void()> on_release) override {
        const auto syms = keysyms_for_combination(combination);
        if (syms.empty()) return Failure{"unknown key in the combination \"" + combination + "\""};
        if (!keys_.watching()) return Failure{"the X server has no XInput 2.1 raw key events"};
        ReleaseHotkeys::KeyCodes codes;
        {
            std::lock_guard lock(x_.mutex());
            Display* d = x_.get();
            if (!d) return Failure{"no connection to the X server"};
            for (const auto& alternatives : syms) {
                std::vector<unsigned int> group;
                for (unsigned long sym : alternatives) {
                    if (KeyCode code = XKeysymToKeycode(d, sym); code != 0) group.push_back(code);
                }
                if (group.empty()) {
                    return Failure{"the keyboard has no key for \"" + combination + "\""};
                }
                codes.push_back(std::move(group));
            }
        }
        const HotkeyId id = hotkeys_.add(std::move(codes), std::move(on_release));
        std::lock_guard lock(grab_mutex_);
        GrabEntry& entry = grab_entries_[id];
        entry.combination = combination;
        if (exclusive_) take_locked(entry);
        return id;
    }
    bool unregister_hotkey(HotkeyId id) override {
        const bool removed = hotkeys_.remove(id);
        std::lock_guard lock(grab_mutex_);
        if (auto it = grab_entries_.find(id); it != grab_entries_.end()) {
            give_back_locked(it->second);
            grab_entries_.erase(it);
        }
        return removed;
    }
    void remove_all_hooks() override {
        hotkeys_.clear();
        std::lock_guard lock(grab_mutex_);
        for (auto& [id, entry] : grab_entries_) give_back_locked(entry);
        grab_entries_.clear();
    }

    void set_hotkeys_exclusive(bool exclusive) override {
        std::lock_guard lock(grab_mutex_);
        if (exclusive == exclusive_) return;
        exclusive_ = exclusive;
        for (auto& [id, entry] : grab_entries_) {
            if (exclusive) {
                take_locked(entry);
            } else {
                give_back_locked(entry);
            }
        }
    }

    bool send_keys(const std::vector<KeyEvent>& events) override {
        std::vector<SyntheticKey> keys;
        for (const auto& event : events) {
            auto syms = keysyms_for_name(
                split_names(event.name).empty() ? event.name : split_names(event.name)[0]);
            if (!syms || syms->empty()) return false;
            keys.emplace_back(syms->front(), event.pressed);
        }
        std::lock_guard lock(x_.mutex());
        return send_synthetic_keys(x_.get(), keys);
    }

    bool send_combination(const std::string& combination) override {
        auto names = split_names(combination);
        if (names.empty()) return false;
        std::vector<KeyEvent> events;
        for (const auto& name : names) events.push_back({name, true});
        for (auto it = names.rbegin(); it != names.rend(); ++it) events.push_back({*it, false});
        return send_keys(events);
    }

    std::unique_ptr<KeyRecording> begin_recording() override {
        ++recordings_;
        auto recording = grab_keyboard([this] { --recordings_; });
        if (!recording) --recordings_;
        return recording;
    }
    std::optional<ListenerId> add_listener(std::function<void(const KeyEvent&)>) override {
        return std::nullopt;
    }
    void remove_listener(ListenerId) override {}

  private:
    struct GrabEntry {
        std::string combination;
        std::optional<GrabKeys> taken;  // while its keys reach this program alone
    };

    // Takes the entry's keys from the applications; where that cannot be done, the hotkey is
    // watched as before, logged once per combination. With `grab_mutex_` held.
    void take_locked(GrabEntry& entry) {
        if (entry.taken) return;
        if (!grabs_) grabs_ = std::make_unique<KeyGrabs>();
        const char* why = "there is no X connection for it";
        if (grabs_->available()) {
            GrabKeys taken;
            switch (grabs_->take(entry.combination, taken)) {
                case KeyGrabs::Outcome::taken:
                    entry.taken = std::move(taken);
                    return;
                case KeyGrabs::Outcome::held_elsewhere:
                    why = "another program holds the key";
                    break;
                case KeyGrabs::Outcome::not_one_key:
                    why = "it is not one key with modifiers";
                    break;
            }
        }
        if (reported_.insert(entry.combination).second) {
            log_info("Hotkey " + entry.combination + " cannot be kept from other applications (" +
                     why + "): it reaches them too");
        }
    }
    void give_back_locked(GrabEntry& entry) {
        if (!entry.taken) return;
        if (grabs_) grabs_->give_back(*entry.taken);
        entry.taken.reset();
    }

    XConnection x_;
    std::atomic<int> recordings_{0};
    // The hotkeys' grabs, made only once the hotkeys are exclusive.
    std::mutex grab_mutex_;
    bool exclusive_ = false;
    std::map<HotkeyId, GrabEntry> grab_entries_;
    std::set<std::string> reported_;
    std::unique_ptr<KeyGrabs> grabs_;
    // Before the watch, so that it outlives the watch's thread, which calls into it.
    ReleaseHotkeys hotkeys_;
    RawKeyWatch keys_;
};

}  // namespace

std::optional<std::string> canonical_combination(const std::string& text) {
    return common::canonical_key_combination(split_names(text), [](const std::string& name) {
        return keysyms_for_name(name).has_value();
    });
}

std::vector<std::vector<unsigned long>> keysyms_for_combination(const std::string& combination) {
    std::vector<std::vector<unsigned long>> result;
    for (const auto& name : split_names(combination)) {
        auto syms = keysyms_for_name(name);
        if (!syms) return {};
        result.push_back(*syms);
    }
    return result;
}

std::unique_ptr<Keyboard> make_x11_keyboard() { return std::make_unique<X11Keyboard>(); }

}  // namespace lirevo::linux_backend
