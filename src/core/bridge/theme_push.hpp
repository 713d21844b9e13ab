#pragma once
// Delivering the theme payload into windows, and the native title bar that follows the
// brightness of the theme's background.

#include <memory>
#include <optional>
#include <string>

#include "base/settings_store.hpp"

namespace lirevo {

class WebWindow;

// Luma of a colour, 0 to 1; 0.0 when it is not six characters after its hash signs, nullopt
// when those six are not hexadecimal digits.
std::optional<double> _hex_luminance(const std::string& colour);

// Dark title bar unless the luma of the tokens' `bg` is above 0.5. A missing window, a colour
// that cannot be read, or a system without the switch: nothing changes.
void _apply_titlebar_theme(const std::shared_ptr<WebWindow>& window, const Json& tokens);

// Builds the payload (see theme_payload), sets the window's title-bar mode from it and sends
// the state patch {"theme": payload}. Throws UnknownThemeError, before anything is sent, for
// an explicit theme id that is not in the table.
void push_theme(const std::shared_ptr<WebWindow>& window,
                const std::optional<std::string>& theme_id = std::nullopt,
                const std::optional<std::string>& variant = std::nullopt,
                const std::optional<std::string>& accent = std::nullopt);

// Only the title-bar step of push_theme: for a window whose first payload travelled as the
// result of its ready call.
void apply_titlebar_theme_now(const std::shared_ptr<WebWindow>& window,
                              const std::optional<std::string>& theme_id = std::nullopt,
                              const std::optional<std::string>& variant = std::nullopt,
                              const std::optional<std::string>& accent = std::nullopt);

}  // namespace lirevo
