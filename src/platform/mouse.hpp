#pragma once
// Global mouse: left-button clicks anywhere on the desktop.

#include <functional>
#include <optional>

#include "platform/keyboard.hpp"

namespace lirevo {

class Mouse {
  public:
    virtual ~Mouse() = default;
    // Calls back (on a hook thread) on every release of the left button anywhere. On failure
    // the status carries the reason.
    virtual Status add_click_listener(std::function<void()> on_left_release, ListenerId& id) = 0;
    // An unknown id is ignored.
    virtual void remove_click_listener(ListenerId id) = 0;
};

}  // namespace lirevo
