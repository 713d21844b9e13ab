/*
 * Fetches a version manifest, turns it into an offer when it names a newer version, and has the
 * window manager show that offer as a notice. Versions are split into runs of digits and compared
 * as texts, first with the running version and then with the one the user skipped. The notice's
 * page works through `UpdateApi`, whose `skip` stores the version that a later check reads back.
 * Failures before there is an offer end quietly as no offer; later ones are logged.
 */
#include "core/shell/update_check.hpp"

#include <exception>
#include <stdexcept>

#include "base/service_config.hpp"
#include "base/settings_model.hpp"
#include "core/bridge/runtime_state.hpp"
#include "platform/api/browser.hpp"
#include "platform/api/http.hpp"
#include "platform/api/web.hpp"
#include "themes/theme_payload.hpp"

namespace lirevo {

namespace detail {
// `ready` sends these texts to the page, and `notice_announcement` takes "update_title" and
// "update_available_text" from the same set; without them it has nothing to say.
const std::vector<std::string> UPDATE_TEXT_KEYS = {
    "close",        "update_title",          "download",
    "skip_version", "update_available_text", "whats_new_heading",
};
}  // namespace detail

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- versions ----

VersionValue version_value(std::string_view version) {
    VersionValue value;
    std::size_t i = 0;
    while (i < version.size()) {
        // Whatever is not a digit only separates runs: "v3.2.10-rc1" gives "3", "2", "10", "1". A
        // text without digits gives an empty value.
        if (!is_digit(version[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < version.size() && is_digit(version[end])) ++end;
        // Leading zeros say nothing about the number: "007" is 7, "000" is 0.
        std::size_t first = i;
        while (first + 1 < end && version[first] == '0') ++first;
        value.emplace_back(version.substr(first, end - first));
        i = end;
    }
    return value;
}

int compare_version_values(const VersionValue& a, const VersionValue& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Without leading zeros the longer digit text is the greater number; of equal length
        // the texts compare as the numbers do.
        if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
        if (const int order = a[i].compare(b[i]); order != 0) return order < 0 ? -1 : 1;
    }
    // All shared runs are equal here. Missing runs do not count as zeros, so "3.2.0" is greater
    // than "3.2", and an empty value is smaller than any other.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool is_newer_version(std::string_view candidate, std::string_view than) {
    return compare_version_values(version_value(candidate), version_value(than)) > 0;
}

bool is_web_address(std::string_view url) {
    std::size_t rest = 0;
    // `rfind` with position 0 can match only at the start, so this is a prefix test. It is
    // case-sensitive: a scheme in capitals is refused.
    if (url.rfind("https://", 0) == 0) {
        rest = 8;
    } else if (url.rfind("http://", 0) == 0) {
        rest = 7;
    } else {
        return false;
    }
    if (url.size() <= rest) return false;
    for (char c : url) {
        // Where plain char is signed, the bytes of non-ASCII UTF-8 text are negative and would
        // pass for control characters below; the cast prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// ---- the check ----

std::string update_manifest_url() {
    return service_setting(detail::UPDATE_SECTION, detail::UPDATE_MANIFEST_URL_KEY);
}

std::optional<UpdateOffer> parse_update_manifest(const std::string& body,
                                                 std::string_view running) {
    try {
        // A body that is not JSON makes `parse` throw, and the catch below turns that into no
        // offer.
        const Json manifest = Json::parse(body);
        if (!manifest.is_object()) return std::nullopt;
        const auto version = manifest.find("version");
        const auto url = manifest.find("url");
        if (version == manifest.end() || !version->is_string()) return std::nullopt;
        if (url == manifest.end() || !url->is_string()) return std::nullopt;
        UpdateOffer offer{version->get<std::string>(), url->get<std::string>(), Json::array()};
        // An equal version gives no offer, nor does one without digits, since its empty value is
        // never the greater one.
        if (!is_newer_version(offer.version, running)) return std::nullopt;
        // Nothing but a web page is offered: an address the browser would refuse (a file, a
        // script) means no notice at all rather than a notice whose button does nothing.
        if (!is_web_address(offer.url)) return std::nullopt;
        const auto highlights = manifest.find("highlights");
        if (highlights != manifest.end() && highlights->is_array()) {
            for (const Json& line : *highlights) {
                if (line.is_string()) offer.highlights.push_back(line);
            }
        }
        return offer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<UpdateOffer> check_for_update(HttpClient& http) {
    return check_for_update(http, update_manifest_url());
}

std::optional<UpdateOffer> check_for_update(HttpClient& http, const std::string& manifest_url) {
    try {
        if (!is_web_address(manifest_url)) return std::nullopt;
        HttpRequest request;
        request.url = manifest_url;
        request.headers = {{"Accept", "application/json"},
                           {"User-Agent", std::string("Lirevo/") + APP_VERSION}};
        request.accept_encoding = "";  // any the client can decode; the cap is on the decoded body
        request.connect_timeout = detail::UPDATE_CHECK_TIMEOUT;
        // The destructor of `WindowLifecycle` waits for the check for this same constant plus 2
        // seconds, so a longer limit set only here could outlast that wait.
        request.total_timeout = detail::UPDATE_CHECK_TIMEOUT;
        request.max_body_bytes = detail::MANIFEST_MAX_BYTES;
        // A site may send its manifest on from another path of the same scheme.
        request.max_redirects = 3;
        const NetResult<HttpResponse> answer = http.send(request);
        if (!answer) return std::nullopt;
        // Holds the cap whatever the client made of `max_body_bytes`: 65536 bytes still pass,
        // 65537 do not.
        if (answer->body.size() > detail::MANIFEST_MAX_BYTES) return std::nullopt;
        return parse_update_manifest(answer->body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Starts no thread itself: it blocks its caller for the whole request, which is why
// `WindowLifecycle::run` gives it a worker.
void _check_for_update_async(WindowManager& window_manager, HttpClient& http) {
    try {
        const auto offer = check_for_update(http);
        if (!offer) return;
        const Json settings = load_settings();
        // A value that is no version stops the check (the notice would come back on every
        // start however often it was skipped).
        if (setting_state(settings, SettingKey::dismissed_update_version) ==
            SettingState::wrong_kind) {
            throw std::runtime_error("dismissed_update_version is not a text");
        }
        // That version, or a newer one, was skipped.
        if (const auto dismissed =
                setting_text_or_none(settings, SettingKey::dismissed_update_version);
            dismissed && !is_newer_version(offer->version, *dismissed)) {
            // With "3.3.0" skipped, an offer of 3.3.0 or 3.2.9 ends here, while 3.3.1 is shown.
            return;
        }
        window_manager.open_update_available(offer->version, offer->url, offer->highlights);
        // The opening call gives no result that is used here, so success is judged by whether the
        // manager now holds a window for the notice.
        if (!window_manager.dialog_window(DialogKind::update).get()) {
            throw std::runtime_error("the update notice could not be opened");
        }
    } catch (const std::exception& error) {
        log_error(std::string(detail::UPDATE_ERROR_PREFIX) + error.what());
    } catch (...) {
        log_error(std::string(detail::UPDATE_ERROR_PREFIX) + "unknown error");
    }
}

// ---- the notice's script API ----

UpdateApi::UpdateApi(RuntimeState& state_, std::string new_version_, std::string download_url_,
                     Json highlights_, std::function<std::shared_ptr<WebWindow>()> get_window_,
                     std::function<void()> close_step_, Browser* browser_)
    : ScriptApi("update"),
      state(state_),
      new_version(std::move(new_version_)),
      download_url(std::move(download_url_)),
      highlights(highlights_.is_array() ? std::move(highlights_) : Json::array()),
      get_window(std::move(get_window_)),
      close_step(std::move(close_step_)),
      browser(browser_) {
    expose("ready", &UpdateApi::ready, this);
    expose("download", &UpdateApi::download, this);
    expose("skip", &UpdateApi::skip, this);
    expose("close", &UpdateApi::close, this);
}

namespace {

// "Update Available. A new version of Lirevo is available: 3.3.0 (you have 3.2.2)": what a
// screen reader says when the notice opens, which may open while another application has the
// focus.
std::string notice_announcement(const Json& texts, const std::string& new_version) {
    auto text_of = [&](const char* key) {
        const auto found = texts.find(key);
        return found != texts.end() && found->is_string() ? found->get<std::string>()
                                                          : std::string();
    };
    std::string body = text_of("update_available_text");
    // Fills only the first occurrence; a text without the placeholder stays as it is.
    auto fill = [&](const std::string& placeholder, const std::string& value) {
        if (const auto at = body.find(placeholder); at != std::string::npos)
            body.replace(at, placeholder.size(), value);
    };
    fill("{new}", new_version);
    fill("{current}", APP_VERSION);
    for (char& c : body) {
        if (c == '\n') c = ' ';
    }
    std::string title = text_of("update_title");
    // The separator is added only when both parts are there, so a missing text leaves no stray
    // full stop.
    if (title.empty()) return body;
    return body.empty() ? title : title + ". " + body;
}

}  // namespace

JsonObject UpdateApi::ready() {
    const std::string language = state.app_language.get();
    Json texts = dialog_chrome_texts(language, detail::UPDATE_TEXT_KEYS);
    // The announcement is extra: without a getter or a window the page still gets its data. It
    // must come before the return, which moves `texts` away.
    if (auto window = get_window ? get_window() : nullptr) {
        (void)window->announce(notice_announcement(texts, new_version), false);
    }
    return JsonObject{Json{
        {"theme", theme_payload()},
        {"new_version", new_version},
        {"current_version", APP_VERSION},
        {"highlights", highlights},
        {"texts", std::move(texts)},
        {"language", language},
    }};
}

void UpdateApi::download() {
    // `parse_update_manifest` has checked the offer's address, but the constructor takes any text,
    // so the check is made again at the point of use.
    if (!browser || !is_web_address(download_url)) return;
    if (!browser->open_url(download_url)) log_error("Could not open the download page");
}

void UpdateApi::skip() {
    // A failed store does not keep the notice open: it is logged, the window closes, and a later
    // check can offer the version again.
    if (!update_settings(
            [&](Json& settings) { settings["dismissed_update_version"] = new_version; })) {
        log_error("Could not store the skipped version " + new_version);
    }
    close();
}

void UpdateApi::close() {
    if (auto window = get_window ? get_window() : nullptr) window->destroy();
    // The manager forgets the window at once; its closing event tells it again, harmlessly.
    if (close_step) close_step();
}

DialogApiFactory update_api_factory(Browser* browser) {
    // The pointer is captured as it is, without ownership, so the browser must outlive the factory
    // and each `UpdateApi` it makes. The API also keeps a reference to the runtime state, which
    // must outlive it too.
    return [browser](const DialogInputs& inputs) -> std::shared_ptr<ScriptApi> {
        return std::make_shared<UpdateApi>(
            inputs.state, inputs.arguments.version, inputs.arguments.download_url,
            inputs.arguments.highlights, inputs.get_window, inputs.close_step, browser);
    };
}

}  // namespace lirevo
