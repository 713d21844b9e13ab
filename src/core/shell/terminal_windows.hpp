#pragma once
// Terminals: windows where copy shortcuts interrupt the running command or type into it.

#include <string>

#include "platform/api/accessibility.hpp"
#include "platform/api/desktop.hpp"

namespace lirevo {

// Whether a window class name is one of a terminal emulator (case does not matter).
bool is_terminal_class(const std::string& name);

// Whether the window is a terminal, where copy shortcuts interrupt or type: the focused
// accessible element is one, or the window's class is a terminal's.
bool is_terminal_window(Desktop& desktop, Accessibility* accessibility, WindowHandle window);

}  // namespace lirevo
