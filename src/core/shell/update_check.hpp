#pragma once
// The running version, the once-per-start check of the maker's version manifest, and the
// update notice's script API.
//
// The manifest is a small JSON object at the address the services file names ("update",
// "manifest_url"): `version` and `url` (both texts, required) and `highlights` (texts,
// optional). A version is compared by its runs of decimal digits, each a whole number of any
// length, element by element; when one sequence is a prefix of the other, the shorter is the
// smaller ("3.2.10" > "3.2.2" < "3.2.2.1"; "3.2.2-beta" equals "3.2.2").

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_store.hpp"
#include "core/bridge/script_bridge.hpp"
#include "core/shell/window_manager.hpp"

namespace lirevo {

class Browser;
class HttpClient;

inline constexpr const char* APP_VERSION = "3.2.2";

namespace detail {
// Where the manifest's address is configured.
inline constexpr const char* UPDATE_SECTION = "update";
inline constexpr const char* UPDATE_MANIFEST_URL_KEY = "manifest_url";
// The whole request, connecting included.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{10000};
// A manifest is a few hundred bytes; anything beyond this is not one.
inline constexpr std::size_t MANIFEST_MAX_BYTES = 64u << 10;
inline constexpr const char* UPDATE_ERROR_PREFIX = "Error checking for update: ";
// The update notice's text keys.
extern const std::vector<std::string> UPDATE_TEXT_KEYS;
}  // namespace detail

// ---- versions ----

// The runs of decimal digits of a version text, in order, each without its leading zeros
// ("0" for a run of zeros). Kept as digit texts, so a run of any length compares exactly.
using VersionValue = std::vector<std::string>;
VersionValue version_value(std::string_view version);
// Negative, zero or positive as `a` is smaller than, equal to or greater than `b`.
int compare_version_values(const VersionValue& a, const VersionValue& b);
bool is_newer_version(std::string_view candidate, std::string_view than);

// Whether an address is one the default browser may be given: http or https, with something
// after the scheme and no blank or control character in it.
bool is_web_address(std::string_view url);

// ---- the check ----

struct UpdateOffer {
    std::string version;  // as the manifest gives it
    std::string url;      // the download page
    Json highlights;      // an array of texts, possibly empty
};

// The manifest's address from the services file; empty when none is configured.
std::string update_manifest_url();

// An offer when the manifest body is a JSON object whose `version` (a text) is newer than
// `running` and whose `url` is a web address; `highlights` keeps only its texts (absent,
// null, empty or not an array: none). Anything else: nullopt. Never throws.
std::optional<UpdateOffer> parse_update_manifest(const std::string& body,
                                                 std::string_view running = APP_VERSION);

// GETs the manifest (10 s for the whole request, the body capped) and parses it; the status
// code is not looked at. No connection, a time-out, a body over the cap, an address that is
// not http or https (or none configured): nullopt. Never throws.
std::optional<UpdateOffer> check_for_update(HttpClient& http);
std::optional<UpdateOffer> check_for_update(HttpClient& http, const std::string& manifest_url);

// The start-up job: the check, then the skipped version ("dismissed_update_version"), then
// the notice through the window manager. Failures after the check are logged with
// "Error checking for update: "; nothing throws.
void _check_for_update_async(WindowManager& window_manager, HttpClient& http);

// ---- the notice's script API ----

class UpdateApi final : public ScriptApi {
  public:
    UpdateApi(RuntimeState& state, std::string new_version, std::string download_url,
              Json highlights, std::function<std::shared_ptr<WebWindow>()> get_window,
              std::function<void()> close_step, Browser* browser);

    // theme, new_version, current_version, highlights, texts and the interface language.
    JsonObject ready();
    // Opens the download page in the default browser; the notice stays open. An address
    // that is not http or https is never handed on.
    void download();
    // Stores the new version as skipped, then closes.
    void skip();
    void close();

  private:
    RuntimeState& state;
    const std::string new_version;
    const std::string download_url;
    const Json highlights;
    std::function<std::shared_ptr<WebWindow>()> get_window;
    std::function<void()> close_step;
    Browser* browser;
};

// The update notice's maker for the window manager; `browser` opens the download page (null:
// Download does nothing).
DialogApiFactory update_api_factory(Browser* browser);

}  // namespace lirevo
