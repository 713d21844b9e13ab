#pragma once
// A mouse whose left-button clicks a test sends.

#include <functional>
#include <map>
#include <mutex>

#include "platform/api/mouse.hpp"

namespace lirevo::fake {

class FakeMouse final : public Mouse {
  public:
    // A left-button release, with the pointer at `at` when given.
    void click(std::optional<ScreenPoint> at = std::nullopt);
    bool fail_install = false;
    Result<ListenerId> add_click_listener(ClickListener on_left_release) override;
    void remove_click_listener(ListenerId id) override;

  private:
    std::mutex mutex_;
    std::map<ListenerId, ClickListener> listeners_;
    ListenerId next_ = 1;
};

}  // namespace lirevo::fake
