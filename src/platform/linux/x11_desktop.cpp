#include "platform/linux/x11_desktop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <unistd.h>

#include "platform/linux/x11_synthetic_keys.hpp"
// Xlib's Status macro would shadow lirevo::Status.
#undef Status

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace lirevo::linux_backend {
namespace {

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// One connection to the X server, used under its own lock.
class XConnection {
  public:
    XConnection() : display_(XOpenDisplay(nullptr)) {}
    ~XConnection() {
        if (display_) XCloseDisplay(display_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return display_; }
    std::mutex& mutex() { return mutex_; }
    Atom atom(const char* name) {
        auto it = atoms_.find(name);
        if (it != atoms_.end()) return it->second;
        Atom a = XInternAtom(display_, name, False);
        atoms_[name] = a;
        return a;
    }

  private:
    Display* display_;
    std::mutex mutex_;
    std::map<std::string, Atom> atoms_;
};

// Reads a whole window property; empty when absent.
std::vector<unsigned char> read_property(Display* d, Window w, Atom property, Atom type,
                                         int& format_out, unsigned long& items_out) {
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> result;
    format_out = 0;
    items_out = 0;
    if (XGetWindowProperty(d, w, property, 0, 1 << 20, False, type, &actual_type, &format, &items,
                           &after, &data) != Success) {
        return result;
    }
    if (data != nullptr && actual_type != None) {
        size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        result.assign(data, data + items * unit);
        format_out = format;
        items_out = items;
    }
    if (data) XFree(data);
    return result;
}

std::optional<unsigned long> read_cardinal(Display* d, Window w, Atom property, Atom type) {
    int format = 0;
    unsigned long items = 0;
    auto data = read_property(d, w, property, type, format, items);
    if (format != 32 || items < 1) return std::nullopt;
    unsigned long value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

class X11Desktop final : public Desktop {
  public:
    bool make_dpi_aware() override {
        // X11 positions and sizes are physical pixels already.
        return true;
    }

    std::optional<WindowHandle> foreground_window() override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d) return std::nullopt;
        Window root = DefaultRootWindow(d);
        if (auto active = read_cardinal(d, root, x_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW)) {
            if (*active != 0) return static_cast<WindowHandle>(*active);
        }
        // Without a window manager that names it, walk up from the focus to its toplevel.
        Window focus = None;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
        Window current = focus;
        for (int depth = 0; depth < 64; ++depth) {
            Window root_return = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, current, &root_return, &parent, &children, &count))
                return std::nullopt;
            if (children) XFree(children);
            if (parent == root_return || parent == None) return static_cast<WindowHandle>(current);
            current = parent;
        }
        return std::nullopt;
    }

    std::optional<std::string> window_title(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d || !exists(d, window)) return std::nullopt;
        int format = 0;
        unsigned long items = 0;
        auto name = read_property(d, window, x_.atom("_NET_WM_NAME"), x_.atom("UTF8_STRING"),
                                  format, items);
        if (format == 8 && !name.empty()) return std::string(name.begin(), name.end());
        char* legacy = nullptr;
        if (XFetchName(d, window, &legacy) && legacy) {
            std::string title = legacy;
            XFree(legacy);
            return title;
        }
        return std::string();
    }

    std::optional<Rect> window_rect(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        XWindowAttributes attributes;
        if (!d || !XGetWindowAttributes(d, window, &attributes)) return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
            return std::nullopt;
        }
        return Rect{x, y, attributes.width, attributes.height};
    }

    std::optional<int> window_process_id(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d || !exists(d, window)) return std::nullopt;
        auto pid = read_cardinal(d, window, x_.atom("_NET_WM_PID"), XA_CARDINAL);
        if (!pid || *pid == 0) return std::nullopt;
        return static_cast<int>(*pid);
    }

    std::optional<std::string> process_executable_name(int process_id) override {
        if (process_id <= 0) return std::nullopt;
        std::error_code ec;
        auto target =
            std::filesystem::read_symlink("/proc/" + std::to_string(process_id) + "/exe", ec);
        if (ec) return std::nullopt;
        std::string name = target.filename().string();
        // A replaced binary reads "name (deleted)".
        if (auto pos = name.find(" (deleted)"); pos != std::string::npos) name.erase(pos);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name.empty()) return std::nullopt;
        return name;
    }

    bool is_window(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        return d && exists(d, window);
    }

    bool restore_and_activate(WindowHandle window) override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d || !exists(d, window)) return false;
        Window root = DefaultRootWindow(d);
        // Take it out of the minimised and maximised states, then ask for the focus.
        XEvent state{};
        state.xclient.type = ClientMessage;
        state.xclient.window = window;
        state.xclient.message_type = x_.atom("_NET_WM_STATE");
        state.xclient.format = 32;
        state.xclient.data.l[0] = 0;  // remove
        state.xclient.data.l[1] = static_cast<long>(x_.atom("_NET_WM_STATE_MAXIMIZED_VERT"));
        state.xclient.data.l[2] = static_cast<long>(x_.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
        state.xclient.data.l[3] = 1;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &state);
        XMapRaised(d, window);
        XEvent activate{};
        activate.xclient.type = ClientMessage;
        activate.xclient.window = window;
        activate.xclient.message_type = x_.atom("_NET_ACTIVE_WINDOW");
        activate.xclient.format = 32;
        activate.xclient.data.l[0] = 2;  // from a pager: honoured without a user time
        activate.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
        XFlush(d);
        return true;
    }

    std::optional<std::vector<Screen>> screens() override {
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d) return std::nullopt;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
        std::vector<Screen> result;
        for (int i = 0; i < count; ++i) {
            result.push_back(
                Screen{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
        }
        if (monitors) XRRFreeMonitors(monitors);
        if (result.empty()) {
            Screen whole{0, 0, DisplayWidth(d, DefaultScreen(d)),
                         DisplayHeight(d, DefaultScreen(d))};
            result.push_back(whole);
        }
        return result;
    }

  private:
    static bool exists(Display* d, WindowHandle window) {
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes(d, window, &attributes) != 0;
    }

    XConnection x_;
};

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

class X11Keyboard final : public Keyboard {
  public:
    std::optional<std::string> normalize_combination(const std::string& text) override {
        return canonical_combination(text);
    }

    std::optional<bool> is_combination_held(const std::string& combination) override {
        auto keys = keysyms_for_combination(combination);
        if (keys.empty()) return std::nullopt;
        std::lock_guard lock(x_.mutex());
        Display* d = x_.get();
        if (!d) return std::nullopt;
        char keymap[32];
        if (!XQueryKeymap(d, keymap)) return std::nullopt;
        for (const auto& alternatives : keys) {
            bool down = false;
            for (unsigned long sym : alternatives) {
                KeyCode code = XKeysymToKeycode(d, sym);
                if (code != 0 && (keymap[code / 8] & (1 << (code % 8)))) {
                    down = true;
                    break;
                }
            }
            if (!down) return false;
        }
        return true;
    }

    Status register_hotkey(const std::string&, std::function<void()>, HotkeyId&) override {
        return Status::failure("global hotkeys are not available on this desktop yet");
    }
    bool unregister_hotkey(HotkeyId) override { return false; }
    void remove_all_hooks() override {}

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

    std::unique_ptr<KeyRecording> begin_recording() override { return nullptr; }
    std::optional<ListenerId> add_listener(std::function<void(const KeyEvent&)>) override {
        return std::nullopt;
    }
    void remove_listener(ListenerId) override {}

  private:
    XConnection x_;
};

}  // namespace

void init_xlib() {
    XInitThreads();
    XSetErrorHandler(ignore_x_error);
}

std::optional<std::string> canonical_combination(const std::string& text) {
    auto names = split_names(text);
    if (names.empty()) return std::nullopt;
    static const char* modifier_order[] = {"ctrl", "alt", "shift", "windows"};
    std::vector<std::string> modifiers, others;
    for (const auto& name : names) {
        if (name.empty() || !keysyms_for_name(name)) return std::nullopt;
        bool is_modifier = std::find(std::begin(modifier_order), std::end(modifier_order), name) !=
                           std::end(modifier_order);
        auto& bucket = is_modifier ? modifiers : others;
        if (std::find(bucket.begin(), bucket.end(), name) == bucket.end()) bucket.push_back(name);
    }
    std::string result;
    for (const char* modifier : modifier_order) {
        if (std::find(modifiers.begin(), modifiers.end(), modifier) != modifiers.end()) {
            result += (result.empty() ? "" : "+") + std::string(modifier);
        }
    }
    for (const auto& name : others) result += (result.empty() ? "" : "+") + name;
    return result;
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

std::unique_ptr<Desktop> make_x11_desktop() { return std::make_unique<X11Desktop>(); }
std::unique_ptr<Keyboard> make_x11_keyboard() { return std::make_unique<X11Keyboard>(); }

}  // namespace lirevo::linux_backend
