/*
 * Tells whether a window is a terminal from two sources, tried in order: the class names the
 * desktop reports for it, then the accessible element that has the focus. The second is asked only
 * when no class name matched, and a source that throws or has no answer counts as a no.
 */
#include "core/shell/terminal_windows.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace lirevo {

bool is_terminal_class(const std::string& name) {
    // WM_CLASS instances and classes of the common terminal emulators.
    static constexpr std::string_view TERMINALS[] = {
        "xterm",
        "uxterm",
        "urxvt",
        "rxvt",
        "urxvt-unicode",
        "gnome-terminal",
        "gnome-terminal-server",
        "konsole",
        "xfce4-terminal",
        "kitty",
        "alacritty",
        "terminator",
        "tilix",
        "st",
        "st-256color",
        "lxterminal",
        "mate-terminal",
        "qterminal",
        "foot",
        "footclient",
        "wezterm",
        "org.wezfurlong.wezterm",
        "terminology",
        "sakura",
        "guake",
        "tilda",
        "yakuake",
        "eterm",
        "aterm",
        "kgx",
        "cool-retro-term",
        "deepin-terminal",
    };
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The whole name must match, so the short entry "st" does not catch a class such as "test".
    return std::find(std::begin(TERMINALS), std::end(TERMINALS), lower) != std::end(TERMINALS);
}

bool is_terminal_window(Desktop& desktop, Accessibility* accessibility, WindowHandle window) {
    try {
        for (const std::string& name : desktop.window_class_names(window)) {
            if (is_terminal_class(name)) return true;
        }
    } catch (...) {
    }
    if (!accessibility) return false;
    try {
        // The window is not passed on: this answer fits it only while it holds the focus.
        return accessibility->is_focused_element_terminal().value_or(false);
    } catch (...) {
        return false;
    }
}

}  // namespace lirevo
