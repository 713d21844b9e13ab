/*
 * Takes marked text out of other applications, asking the keyless sources first and pressing copy
 * keys last. capture_marked_text runs that sequence; its last step, copy_selected_text, sends a
 * shortcut and polls the clipboard until its change counter has moved and the text is not blank.
 * scrub_captured_copy later removes such a copy. The two share one mutex: a copy waits for it,
 * while a clean-up gives up if it is taken. Blank tests, normalizing and repair step through text
 * with the same decoder, so they agree on what a character is.
 */
#include "reading/text_capture.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>

#include "base/utf8.hpp"

namespace lirevo {

namespace {

// Held by a capture from before its copy shortcut goes out until it has the copied text or
// gives up; a clean-up runs only while no capture holds it. The clipboard is one for the
// whole desktop, so this is one for the whole program. Without it a clean-up due late after
// one capture could find the next capture's copy of the same text on the clipboard and clear
// it before that capture read it, which then waited out its whole try.
std::mutex& capture_turn() {
    // A local static is built on the first call, and the language makes that safe when several
    // threads arrive at once.
    static std::mutex turn;
    return turn;
}

// One code point decoded at `i`; nullopt for a byte sequence that is not UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included), of which `length` bytes are skipped.
std::optional<char32_t> decode_at(const std::string& text, std::size_t i, std::size_t& length) {
    const utf8::Sequence sequence = utf8::decode_at(text, i);
    if (!utf8::is_well_formed(sequence)) {
        // Stepping one byte keeps the callers' loops moving and lets the next byte be tried as the
        // start of a character, so the bytes FF FF are reported as two failures.
        length = 1;
        return std::nullopt;
    }
    length = sequence.length;
    return sequence.code;
}

using utf8::is_space;

// NaN, infinity, zero and negative values all become no wait. The cap of 3600 keeps the cast
// within the range of nanoseconds, so 5000 gives one hour and 0.06 gives about 60 ms.
std::chrono::nanoseconds seconds(double value) {
    if (!std::isfinite(value) || value <= 0) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(value, 3600.0)));
}

}  // namespace

std::optional<WindowHandle> get_foreground_window_handle(Desktop& desktop) {
    try {
        return desktop.foreground_window();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> get_foreground_process_exe_name(Desktop& desktop,
                                                           std::optional<WindowHandle> window) {
    if (!window) return std::nullopt;
    try {
        const auto pid = desktop.window_process_id(*window);
        // Process id 0 is treated like an owner that could not be found.
        if (!pid || *pid == 0) return std::nullopt;
        auto name = desktop.process_executable_name(*pid);
        if (!name) return std::nullopt;
        for (char& c : *name) {
            // Changes ASCII capitals alone. The bytes of a longer UTF-8 character lie outside A to
            // Z, so such names stay valid.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return name;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> get_clipboard_sequence_number(Clipboard& clipboard) {
    try {
        return clipboard.sequence_number();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> copy_selected_text(Keyboard& keyboard, Clipboard& clipboard,
                                              Clock& clock, int tries, double seconds_per_try,
                                              const std::vector<std::string>& shortcuts) {
    try {
        // Held through all shortcuts, tries and sleeps below, so a second capture waits here until
        // the first has its text or has run out of time.
        const std::lock_guard turn(capture_turn());
        // The reference for the whole call: a change at any time after it began counts.
        const auto first = get_clipboard_sequence_number(clipboard);
        for (const std::string& shortcut : shortcuts) {
            for (int attempt = 0; attempt < tries; ++attempt) {
                (void)keyboard.send_combination(shortcut);
                // The watch is timed from after the key was sent. With 2 tries of 0.16 s and one
                // shortcut, a call that finds nothing takes about 0.32 s plus the time of the
                // calls themselves.
                const auto deadline = clock.monotonic() + seconds(seconds_per_try);
                for (;;) {
                    std::optional<std::string> text;
                    try {
                        // A read that throws leaves `text` empty and the polling goes on, so a
                        // clipboard that is briefly unavailable does not end the try.
                        text = clipboard.get_text();
                    } catch (...) {
                    }
                    const auto now_number = get_clipboard_sequence_number(clipboard);
                    // If the counter was readable at the start but is not now, that counts as
                    // unchanged. Since `first` stays the same for the whole call, a slow answer to
                    // the first key press is still accepted during the second try.
                    const bool changed = !first || (now_number && *now_number != *first);
                    if (changed && text && !is_blank_text(*text)) return text;
                    // The deadline is tested after the look at the clipboard, so even a watch of
                    // zero seconds looks once.
                    if (clock.monotonic() >= deadline) break;
                    clock.sleep_for(detail::CLIPBOARD_POLL);
                }
            }
        }
    } catch (...) {
    }
    // Also reached when sending a key or reading the clock throws; the remaining tries and
    // shortcuts are then dropped.
    return std::nullopt;
}

const char* capture_route_name(CaptureRoute route) {
    switch (route) {
        case CaptureRoute::marked_text:
            return "marked_text";
        case CaptureRoute::accessible:
            return "accessible";
        case CaptureRoute::copied:
            return "copied";
        case CaptureRoute::password_field:
            return "password_field";
        case CaptureRoute::terminal_unmarked:
            return "terminal_unmarked";
        case CaptureRoute::nothing:
            // Leaves the switch for the shared return, which also answers for a value that matches
            // no enumerator.
            break;
    }
    return "nothing";
}

Capture capture_marked_text(const CaptureServices& services, std::optional<WindowHandle> window,
                            const std::vector<CopyTry>& copies) {
    // Must stay the first step: the sources below are not asked while a password field is known to
    // have the focus.
    if (services.accessibility && is_focused_field_password(*services.accessibility))
        return {std::nullopt, CaptureRoute::password_field};
    if (window && services.clipboard) {
        std::optional<std::string> marked;
        try {
            marked = services.clipboard->marked_text_in(*window);
        } catch (...) {
        }
        if (marked && !is_blank_text(*marked))
            return {std::move(marked), CaptureRoute::marked_text};
    }
    if (window && services.accessibility) {
        std::optional<SelectedText> selected;
        try {
            selected = services.accessibility->selection_in_window(*window);
        } catch (...) {
        }
        // A document that reports its selection as embedded objects holds no text here.
        if (selected && !is_blank_text(selected->text) &&
            selected->text.find("\xEF\xBF\xBC") == std::string::npos)
            return {std::move(selected->text), CaptureRoute::accessible};
    }
    // Stands after the keyless sources, so that text marked in a terminal is still found, and
    // before the copies, because ctrl+c there would interrupt the running program.
    if (window && is_terminal_window(services.desktop, services.accessibility, *window))
        return {std::nullopt, CaptureRoute::terminal_unmarked};
    if (!services.keyboard || !services.clipboard) return {};
    for (const CopyTry& copy : copies) {
        // A separate call for each copy, so each takes its own reference of the change counter and
        // lets go of the capture turn before the next shortcut.
        if (auto text = copy_selected_text(*services.keyboard, *services.clipboard, services.clock,
                                           copy.tries, copy.seconds_per_try, {copy.shortcut})) {
            return {std::move(text), CaptureRoute::copied};
        }
    }
    return {};
}

std::string normalize_clipboard_text(const std::optional<std::string>& text) {
    std::string out;
    if (!text) return out;
    out.reserve(text->size());
    bool pending_space = false;
    for (std::size_t i = 0; i < text->size();) {
        std::size_t length = 1;
        const auto cp = decode_at(*text, i, length);
        if (cp && is_space(*cp)) {
            // White space is only remembered here and written before the next visible character.
            // Leading space is dropped because `out` is still empty, trailing space because
            // nothing follows: "  a \n b " becomes "a b".
            pending_space = !out.empty();
        } else {
            if (pending_space) out.push_back(' ');
            pending_space = false;
            // Bytes that are not UTF-8 are copied unchanged; mending them is left to repair_utf8.
            out.append(*text, i, length);
        }
        i += length;
    }
    return out;
}

bool is_blank_text(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        const auto cp = decode_at(text, i, length);
        // A byte that does not decode counts as content, so damaged text is not taken for blank.
        if (!cp || !is_space(*cp)) return false;
        i += length;
    }
    return true;
}

bool scrub_captured_copy(Clipboard& clipboard, Clock& clock, const std::string& captured) {
    try {
        if (captured.empty()) return false;
        // The turn stays held through the clearing and its retries, so a capture that begins
        // meanwhile sends its key after the clipboard has been dealt with.
        const std::unique_lock turn(capture_turn(), std::try_to_lock);
        if (!turn.owns_lock()) return false;
        std::optional<std::string> current;
        try {
            current = clipboard.get_text();
        } catch (...) {
        }
        if (!current) return false;
        // rfind with position 0 tests for the marker at the very start. Normalizing both sides
        // makes "a\r\nb" and "a b" equal, so changed line breaks do not hide the copy.
        if (current->rfind(detail::CLIPBOARD_MARKER, 0) != 0 &&
            normalize_clipboard_text(current) != normalize_clipboard_text(captured))
            return false;
        return clear_clipboard_with_retries(clipboard, clock);
    } catch (...) {
        return false;
    }
}

bool clear_clipboard_with_retries(Clipboard& clipboard, Clock& clock, int attempts,
                                  double delay_seconds) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            // clear() is the second choice, for when setting empty text is refused. If set_text
            // throws, clear() is skipped in this attempt and the next attempt starts over.
            if (clipboard.set_text("")) return true;
            if (clipboard.clear()) return true;
        } catch (...) {
        }
        // No pause follows the last attempt: 6 attempts at 0.06 s make 5 pauses, 0.3 s in all.
        if (attempt + 1 < attempts) clock.sleep_for(seconds(delay_seconds));
    }
    return false;
}

bool is_focused_field_password(Accessibility& accessibility) {
    try {
        return accessibility.is_focused_field_password().value_or(false);
    } catch (...) {
        return false;
    }
}

std::string repair_utf8(const std::string& text, std::size_t& replaced) {
    // Reset here, so the caller's earlier value does not matter and the count is not a running
    // total.
    replaced = 0;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (decode_at(text, i, length)) {
            out.append(text, i, length);
        } else {
            // The replacement takes three bytes where one was skipped, so the result can outgrow
            // the reserved size. "a", FF, FF, "b" gives two replacements and a count of 2.
            out += "\xEF\xBF\xBD";
            ++replaced;
        }
        i += length;
    }
    return out;
}

}  // namespace lirevo
