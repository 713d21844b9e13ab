#pragma once
// Taking the text the user has marked in another application: from where the desktop keeps it
// apart from the clipboard when the application holds it there, else by a synthetic copy
// shortcut and a watch on the clipboard (never into a terminal); the clipboard clean-up
// afterwards, the password-field test, and the foreground window's owner. Nothing here throws
// or logs; failures answer empty.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "core/shell/terminal_windows.hpp"
#include "platform/api/accessibility.hpp"
#include "platform/api/clipboard.hpp"
#include "platform/api/desktop.hpp"
#include "platform/api/keyboard.hpp"

namespace lirevo {

namespace detail {
// Clipboard text that begins with this is the program's own copy.
inline constexpr const char* CLIPBOARD_MARKER = "__NJQTXH_ZRBX_HLTGX__";
// How long a remembered source window stays a candidate for the Play button.
inline constexpr double SOURCE_RECENCY_SECONDS = 10.0;
// The extra clipboard clean-ups after a capture, in seconds after it.
inline constexpr double SCRUB_DELAYS[] = {0.12, 0.35, 0.8};
// How often the clipboard is looked at while a copy is awaited.
inline constexpr std::chrono::milliseconds CLIPBOARD_POLL{20};
// The pause between bringing a window to the front and sending it the copy shortcut.
inline constexpr std::chrono::milliseconds ACTIVATE_SETTLE{20};
}  // namespace detail

// The foreground window, or nullopt.
std::optional<WindowHandle> get_foreground_window_handle(Desktop& desktop);

// Lower-cased file name of the executable that owns the window, or nullopt.
std::optional<std::string> get_foreground_process_exe_name(Desktop& desktop,
                                                           std::optional<WindowHandle> window);

// The clipboard's change counter, or nullopt when it cannot be read.
std::optional<std::uint64_t> get_clipboard_sequence_number(Clipboard& clipboard);

// Sends each shortcut `tries` times and after each sending watches the clipboard for
// `seconds_per_try`: the first text that is not blank, put there after the call began,
// is the answer. When the change counter cannot be read, any non-blank text counts.
// nullopt when every try passed without one. No clean-up of an earlier capture's copy
// (scrub_captured_copy) runs meanwhile: one that is under way when the call begins ends
// first.
std::optional<std::string> copy_selected_text(
    Keyboard& keyboard, Clipboard& clipboard, Clock& clock, int tries = 2,
    double seconds_per_try = 0.16, const std::vector<std::string>& shortcuts = {"ctrl+c"});

// One way of copying: the shortcut sent `tries` times, each followed by a watch of
// `seconds_per_try` (as copy_selected_text does).
struct CopyTry {
    int tries = 1;
    double seconds_per_try = 0.1;
    std::string shortcut = "ctrl+c";
};

// How a capture went.
enum class CaptureRoute {
    marked_text,        // the application held its marked text apart from the clipboard
    accessible,         // the window's selection through the accessibility interface
    copied,             // the copy shortcut put it on the clipboard
    password_field,     // a password field has the focus: nothing was taken
    terminal_unmarked,  // a terminal with nothing marked: it gets no copy keys, nothing taken
    nothing,            // no copy came (nothing marked, or no keyboard or clipboard)
};

// "marked_text", "copied", ... as the enumerators are named.
const char* capture_route_name(CaptureRoute route);

struct Capture {
    std::optional<std::string> text;  // not blank when set
    CaptureRoute route = CaptureRoute::nothing;
};

// What a capture uses; any of the pointers may be null (that way is then not taken).
struct CaptureServices {
    Desktop& desktop;
    Keyboard* keyboard = nullptr;
    Clipboard* clipboard = nullptr;
    Accessibility* accessibility = nullptr;
    Clock& clock;
};

// The text marked in `window` (the focused toplevel). A focused password field gives nothing.
// Text the window's application holds apart from the clipboard is taken as it is, without a
// key sent and leaving the clipboard alone; else the window's selection as its accessibility
// interface reports it (unless it holds only placeholders of embedded objects, U+FFFC), also
// without a key (an application whose own use of the key emptied the former: LibreOffice's
// F8); otherwise a terminal gives nothing, and any other window gets the copies in order until
// one gives text.
Capture capture_marked_text(const CaptureServices& services, std::optional<WindowHandle> window,
                            const std::vector<CopyTry>& copies);

// Every run of white space one space, the ends trimmed; nullopt gives "".
std::string normalize_clipboard_text(const std::optional<std::string>& text);

// The clean-up after a capture: clears the clipboard when it still holds the captured text
// (equal once each is normalized) or the program's own copy (the marker); anything else is
// left alone. While a capture waits for its copy (copy_selected_text) this does nothing and
// answers false: that copy may be the same text again, and the capture's own clean-ups follow
// it. True when the clipboard was cleared.
bool scrub_captured_copy(Clipboard& clipboard, Clock& clock, const std::string& captured);

// Empties the clipboard, trying again after `delay_seconds` up to `attempts` times. True when
// it was emptied.
bool clear_clipboard_with_retries(Clipboard& clipboard, Clock& clock, int attempts = 6,
                                  double delay_seconds = 0.06);

// Whether the focused element anywhere on the desktop is a password field; false when that
// cannot be told.
bool is_focused_field_password(Accessibility& accessibility);

// True when the text is empty or white space alone (the white space of
// normalize_clipboard_text).
bool is_blank_text(const std::string& text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD; `replaced` counts
// the replacements.
std::string repair_utf8(const std::string& text, std::size_t& replaced);

}  // namespace lirevo
