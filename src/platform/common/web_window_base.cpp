#include "platform/common/web_window_base.hpp"

#include <utility>

#include "platform/common/bridge_protocol.hpp"

namespace lirevo::common {

void WebWindowBase::set_closing_handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool WebWindowBase::apply_state(const std::string& patch_json) {
    return evaluate_script(bridge_protocol::apply_state_script(patch_json));
}

bool WebWindowBase::run_closing() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (begun_) return false;
        begun_ = true;
        handler = std::move(handler_);
        handler_ = nullptr;
    }
    if (!handler) return true;
    try {
        handler();
    } catch (...) {
        // The handler is the owner's last word on the window and the caller is the toolkit's
        // event loop, which must go on; the window closes all the same.
    }
    return true;
}

bool WebWindowBase::closing_begun() const {
    std::lock_guard lock(mutex_);
    return begun_;
}

}  // namespace lirevo::common
