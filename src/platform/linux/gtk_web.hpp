#pragma once

#include <filesystem>
#include <memory>

#include "platform/api/web.hpp"

namespace lirevo::linux_backend {

// Settings of the web processes that WebKit reads from the environment they inherit: to be
// called before any other thread runs (it sets variables of the process) and before the first
// web view starts its web process. A value the user has set already is kept.
void prepare_web_process_environment();

// GTK 3 windows holding one WebKitWebView each; pages are served from `web_root` only.
std::unique_ptr<WebToolkit> make_gtk_web_toolkit(std::filesystem::path web_root);

}  // namespace lirevo::linux_backend
