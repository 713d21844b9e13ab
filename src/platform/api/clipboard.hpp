#pragma once
// The system clipboard's text and its change counter.

#include <cstdint>
#include <optional>
#include <string>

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
};

}  // namespace lirevo
