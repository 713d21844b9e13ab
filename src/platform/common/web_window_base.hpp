#pragma once
// What every web window shares: the contract of its closing, and state patches sent as the
// bridge's script (platform/common/bridge_protocol.hpp).
//
// A window closes once, whatever asked for it (its own close control, `destroy`, the
// system). Its backend calls `run_closing` on the toolkit's thread at the start of each of
// those paths, while the window still counts as alive, and goes on to take the window down
// only when that call began the closing; later calls do nothing. The closing handler may be
// set from any thread, and is called at most once.

#include <functional>
#include <mutex>
#include <string>

#include "platform/api/web.hpp"

namespace lirevo::common {

class WebWindowBase : public WebWindow {
  public:
    void set_closing_handler(std::function<void()> handler) final;
    bool apply_state(const std::string& patch_json) final;

  protected:
    // The first call begins the closing: it runs the handler set so far, if any, on the
    // calling thread, and answers true. Every later call does nothing and answers false.
    // An exception from the handler goes no further.
    bool run_closing();
    // Whether the closing has begun.
    bool closing_begun() const;

  private:
    mutable std::mutex mutex_;
    bool begun_ = false;
    std::function<void()> handler_;
};

}  // namespace lirevo::common
