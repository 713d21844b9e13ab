/*
 * Opens web addresses in the desktop's default browser through GIO and reports whether the launch
 * succeeded.
 */
#include "platform/linux/gio_browser.hpp"

#include <gio/gio.h>

namespace lirevo::linux_backend {
namespace {

class GioBrowser final : public Browser {
  public:
    bool open_url(const std::string& url) override {
        // `rfind` at position 0 tests only the prefix; the comparison is case-sensitive, so an
        // upper-case scheme is refused.
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
        GError* error = nullptr;
        gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
        if (error) g_error_free(error);
        return ok;
    }
};

}  // namespace

std::unique_ptr<Browser> make_gio_browser() { return std::make_unique<GioBrowser>(); }

}  // namespace lirevo::linux_backend
