#pragma once

#include <filesystem>
#include <memory>

#include "platform/api/web.hpp"

namespace lirevo::linux_backend {

// GTK 3 windows holding one WebKitWebView each; pages are served from `web_root` only.
std::unique_ptr<WebToolkit> make_gtk_web_toolkit(std::filesystem::path web_root);

}  // namespace lirevo::linux_backend
