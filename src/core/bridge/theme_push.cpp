#include "core/bridge/theme_push.hpp"

#include "core/bridge/runtime_state.hpp"
#include "platform/api/web.hpp"
#include "themes/theme_payload.hpp"
#include "themes/theme_registry.hpp"

namespace lirevo {

std::optional<double> _hex_luminance(const std::string& colour) {
    std::string_view digits = colour;
    while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    // A wrong length counts as black, which selects the dark bar, whereas nullopt leaves the bar
    // as it was.
    if (digits.size() != 6) return 0.0;
    const auto rgb = _hex_to_rgb(digits);
    if (!rgb) return std::nullopt;
    // The weights add up to 1, so #808080 gives 128/255, about 0.502: just light.
    return (0.299 * (*rgb)[0] + 0.587 * (*rgb)[1] + 0.114 * (*rgb)[2]) / 255.0;
}

void _apply_titlebar_theme(const std::shared_ptr<WebWindow>& window, const Json& tokens) {
    if (!window) return;
    auto bg = tokens.find("bg");
    if (bg == tokens.end() || !bg->is_string()) return;
    const auto luma = _hex_luminance(bg->get<std::string>());
    if (!luma) return;
    const bool light = *luma > 0.5;
    (void)window->set_dark_title_bar(!light);
}

void push_theme(const std::shared_ptr<WebWindow>& window,
                const std::optional<std::string>& theme_id,
                const std::optional<std::string>& variant,
                const std::optional<std::string>& accent) {
    // Built before the window check, so an unknown theme id throws even without a window.
    Json payload = theme_payload(theme_id, variant, accent);
    if (!window) return;
    // Must precede the push, which moves the payload away.
    _apply_titlebar_theme(window, payload["tokens"]);
    push_state(window, Json{{"theme", std::move(payload)}});
}

void apply_titlebar_theme_now(const std::shared_ptr<WebWindow>& window,
                              const std::optional<std::string>& theme_id,
                              const std::optional<std::string>& variant,
                              const std::optional<std::string>& accent) {
    const Json payload = theme_payload(theme_id, variant, accent);
    _apply_titlebar_theme(window, payload["tokens"]);
}

}  // namespace lirevo
