#include "platform/linux/x11_synthetic_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <algorithm>

namespace lirevo::linux_backend {

bool send_synthetic_keys(Display* display, const std::vector<SyntheticKey>& keys) {
    if (!display) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;
    // Map every key first: an unknown one must not leave a half-sent combination behind.
    std::vector<std::pair<KeyCode, bool>> codes;
    for (const auto& [sym, pressed] : keys) {
        KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(sym));
        if (code == 0) return false;
        codes.emplace_back(code, pressed);
    }
    std::vector<KeyCode> held;
    for (const auto& [code, pressed] : codes) {
        if (!XTestFakeKeyEvent(display, code, pressed ? True : False, CurrentTime)) {
            for (auto it = held.rbegin(); it != held.rend(); ++it)
                XTestFakeKeyEvent(display, *it, False, CurrentTime);
            XSync(display, False);
            return false;
        }
        if (pressed) {
            held.push_back(code);
        } else {
            held.erase(std::remove(held.begin(), held.end(), code), held.end());
        }
    }
    // A round trip: the server has processed the events when it answers.
    XSync(display, False);
    return true;
}

}  // namespace lirevo::linux_backend
