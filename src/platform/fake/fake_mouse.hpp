#pragma once
// A mouse whose left-button clicks a test sends.

#include <functional>
#include <map>
#include <mutex>

#include "platform/api/mouse.hpp"

namespace lirevo::fake {

class FakeMouse final : public Mouse {
  public:
    void click();  // a left-button release
    bool fail_install = false;
    Result<ListenerId> add_click_listener(std::function<void()> on_left_release) override;
    void remove_click_listener(ListenerId id) override;

  private:
    std::mutex mutex_;
    std::map<ListenerId, std::function<void()>> listeners_;
    ListenerId next_ = 1;
};

}  // namespace lirevo::fake
