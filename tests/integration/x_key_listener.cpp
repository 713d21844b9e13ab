// An X client for the hotkey tests: one mapped window that takes the focus and writes each key
// it gets as a line to its standard output ("press F8", "release a"). With "--grab KEY" it
// first takes that key from every other client, as another program's global shortcut does
// (the key alone and with each lock key), and writes "grabbed" or "refused"; the key events
// the grab brings are written too. It lives until it is killed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

bool refused = false;

int note_error(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) refused = true;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && std::strcmp(argv[1], "--grab") == 0) {
        XSetErrorHandler(note_error);
        const KeyCode key = XKeysymToKeycode(d, XStringToKeysym(argv[2]));
        if (key == 0) return 2;
        const Window root = DefaultRootWindow(d);
        for (unsigned int locks :
             {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
            XGrabKey(d, key, locks, root, False, GrabModeAsync, GrabModeAsync);
        }
        XSync(d, False);
        std::printf("%s\n", refused ? "refused" : "grabbed");
    }
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 120, 120, 320, 200, 0, 0, 0xffffff);
    XStoreName(d, w, "Key Listener");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, w, &hints);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask);
    XMapWindow(d, w);
    XFlush(d);
    std::printf("window %lu\n", static_cast<unsigned long>(w));
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        const char* name = XKeysymToString(sym);
        std::printf("%s %s\n", event.type == KeyPress ? "press" : "release", name ? name : "?");
    }
}
