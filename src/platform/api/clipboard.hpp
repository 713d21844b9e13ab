#pragma once
// The system clipboard's text and its change counter, and the marked text some desktops keep
// apart from it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/api/types.hpp"

namespace lirevo {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // A number that changes whenever the clipboard gets a new content; nullopt when it
    // cannot be read.
    virtual std::optional<std::uint64_t> sequence_number() = 0;
    // The clipboard's text (UTF-8); nullopt when there is none or it cannot be read.
    virtual std::optional<std::string> get_text() = 0;
    // Puts text on the clipboard. False on failure.
    virtual bool set_text(const std::string& text) = 0;
    // Empties the clipboard. False when it could not be opened.
    virtual bool clear() = 0;
    // The text the user has marked in the application of `window`, where the desktop keeps
    // it apart from the clipboard (X11: the PRIMARY selection, which an application holds
    // while text is marked in it): that text when a window of that application holds it,
    // read as `get_text` reads, with the same bounds. Reading it changes neither the
    // clipboard nor its sequence number. nullopt when the desktop keeps no such text (the
    // default), another application or none holds it, or it cannot be read.
    virtual std::optional<std::string> marked_text_in(WindowHandle window) {
        (void)window;
        return std::nullopt;
    }
};

}  // namespace lirevo
