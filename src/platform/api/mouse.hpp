#pragma once
// Global mouse: left-button clicks anywhere on the desktop.

#include <functional>
#include <optional>

#include "platform/api/keyboard.hpp"
#include "platform/api/result.hpp"
#include "platform/api/types.hpp"

namespace lirevo {

// Where the pointer was when the left button went up; nullopt when the backend cannot tell.
using ClickListener = std::function<void(std::optional<ScreenPoint> at)>;

class Mouse {
  public:
    virtual ~Mouse() = default;
    // Calls back (on a hook thread) on every release of the left button anywhere; the
    // listener's id, or on failure the reason.
    virtual Result<ListenerId> add_click_listener(ClickListener on_left_release) = 0;
    // An unknown id is ignored.
    virtual void remove_click_listener(ListenerId id) = 0;
};

}  // namespace lirevo
