#pragma once
// The default browser, reached through GIO's handler for the address's scheme.

#include <memory>

#include "platform/api/browser.hpp"

namespace lirevo::linux_backend {

std::unique_ptr<Browser> make_gio_browser();

}  // namespace lirevo::linux_backend
