// The page host: the real toolbar API on the fake platform, its windows served as pages.
//
//   lirevo_page_host [--settings-dir DIR] [--time-limit SECONDS] [--clipboard TEXT]
//                    [--update-manifest FILE] [--http-answers FILE] WEB_FOLDER
//
// With $LIREVO_SERVICES_FILE set, the translation service it names is reached over HTTP (the
// page tests run a loopback stand-in); every other service stays on the fake network.
// --clipboard puts TEXT on the fake clipboard, where the Play button finds it when no recent
// window gives text. --update-manifest makes the start-up's update check find FILE's content
// at the manifest address (else it finds nobody there). Every address the program hands to the
// browser is printed on stderr as a line "BROWSER <url>". --http-answers gives the fake
// network's other answers: a JSON array of {"url", "status", "body", "delay_ms"}; a request is
// answered by the first entry whose "url" is its address (or a prefix of it, when the entry's
// ends in "*"), after the delay (a delay past the request's deadline is a time-out); other
// requests find nobody listening.
// Prints "PORT <n>" as its first line once it listens on 127.0.0.1:<n>. The settings file and
// the log go to DIR (or $LIREVO_PAGE_HOST_SETTINGS_DIR; else a temporary folder that is
// removed at exit). Exits with the start-up's code when the last window is gone, with 124
// when the time limit (120 s unless given) passed first, and with 128 + the signal on SIGINT
// or SIGTERM.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/service_config.hpp"
#include "core/shell/update_check.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "host_web_toolkit.hpp"
#include "language/online_translation_client.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/curl_http.hpp"
#include "tools/dialog_apis.hpp"
#include "wordtrack/toolbar_factory.hpp"

namespace {

namespace fs = std::filesystem;

// The fake platform's paths, with the settings and the log in a folder of the caller's.
class HostPaths final : public lirevo::Paths {
  public:
    HostPaths(std::unique_ptr<lirevo::Paths> inner, fs::path settings_dir)
        : inner_(std::move(inner)), settings_dir_(std::move(settings_dir)) {}

    fs::path settings_dir() override { return settings_dir_; }
    fs::path per_user_dir() override { return inner_->per_user_dir(); }
    fs::path exam_lock_mirror_dir() override { return settings_dir_; }
    fs::path temp_dir() override { return inner_->temp_dir(); }
    fs::path resource_dir() override { return inner_->resource_dir(); }
    fs::path executable_path() override { return inner_->executable_path(); }
    fs::path fonts_dir() override { return inner_->fonts_dir(); }
    std::optional<std::string> env(const std::string& name) override { return inner_->env(name); }

  private:
    std::unique_ptr<lirevo::Paths> inner_;
    fs::path settings_dir_;
};

struct Options {
    fs::path web_root;
    std::optional<fs::path> settings_dir;
    int time_limit_s = 120;
    std::optional<std::string> clipboard;  // text on the fake clipboard at start
    std::optional<fs::path> update_manifest;
    std::optional<fs::path> http_answers;  // the fake network's answers
};

// A browser that tells the tests on stderr every address it was asked to open (also those it
// refuses, as the real one does, for not being http or https).
class HostBrowser final : public lirevo::Browser {
  public:
    bool open_url(const std::string& url) override {
        std::fprintf(stderr, "BROWSER %s\n", url.c_str());
        std::fflush(stderr);
        return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    }
};

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "lirevo_page_host: %s\n"
                 "usage: lirevo_page_host [--settings-dir DIR] [--time-limit SECONDS] "
                 "[--clipboard TEXT] [--update-manifest FILE] [--http-answers FILE] WEB_FOLDER\n",
                 message);
    std::_Exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    bool have_root = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--settings-dir" || arg == "--time-limit" || arg == "--clipboard" ||
            arg == "--update-manifest" || arg == "--http-answers") {
            if (i + 1 >= argc) usage("missing value");
            const std::string value = argv[++i];
            if (arg == "--http-answers") {
                options.http_answers = fs::path(value);
            } else if (arg == "--settings-dir") {
                options.settings_dir = fs::path(value);
            } else if (arg == "--clipboard") {
                options.clipboard = value;
            } else if (arg == "--update-manifest") {
                options.update_manifest = fs::path(value);
            } else {
                char* end = nullptr;
                const long seconds = std::strtol(value.c_str(), &end, 10);
                if (end == value.c_str() || *end != '\0' || seconds < 1 || seconds > 86400) {
                    usage("bad time limit");
                }
                options.time_limit_s = static_cast<int>(seconds);
            }
        } else if (!arg.empty() && arg.front() == '-') {
            usage("unknown option");
        } else if (have_root) {
            usage("more than one web folder");
        } else {
            options.web_root = arg;
            have_root = true;
        }
    }
    if (!have_root) usage("no web folder");
    if (!options.settings_dir) {
        if (const char* dir = std::getenv("LIREVO_PAGE_HOST_SETTINGS_DIR"); dir && *dir) {
            options.settings_dir = fs::path(dir);
        }
    }
    return options;
}

fs::path make_temp_root() {
    std::string pattern = (fs::temp_directory_path() / "lirevo-page-host-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "lirevo_page_host: cannot make a temporary folder: %s\n",
                     std::strerror(errno));
        std::_Exit(2);
    }
    return fs::path(pattern);
}

// The fake network's answers from a file of the caller's (see the usage above).
std::function<lirevo::NetResult<lirevo::HttpResponse>(const lirevo::HttpRequest&)> http_answers(
    const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const lirevo::Json table = lirevo::Json::parse(in, nullptr, false);
    if (table.is_discarded() || !table.is_array()) usage("--http-answers is not a JSON array");
    return [table](const lirevo::HttpRequest& request) -> lirevo::NetResult<lirevo::HttpResponse> {
        for (const auto& entry : table) {
            const std::string url = entry.value("url", "");
            const bool prefix = !url.empty() && url.back() == '*';
            const bool matches = prefix ? request.url.rfind(url.substr(0, url.size() - 1), 0) == 0
                                        : request.url == url;
            if (!matches) continue;
            const std::chrono::milliseconds delay{entry.value("delay_ms", 0)};
            if (delay >= request.total_timeout) {
                std::this_thread::sleep_for(request.total_timeout);
                return lirevo::NetError{lirevo::NetErrorKind::timeout, "timed out"};
            }
            std::this_thread::sleep_for(delay);
            lirevo::HttpResponse response;
            response.status = entry.value("status", 200);
            response.body = entry.value("body", "");
            if (response.body.size() > request.max_body_bytes) {
                return lirevo::NetError{lirevo::NetErrorKind::too_large, "too large"};
            }
            return response;
        }
        return lirevo::NetError{lirevo::NetErrorKind::connect, "connection refused"};
    };
}

void remove_root(const fs::path& root) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const fs::path root = make_temp_root();

    lirevo::fake::FakePlatform fake(root, fs::absolute(options.web_root).parent_path());
    std::unique_ptr<lirevo::page_host::HostWebToolkit> toolkit;
    try {
        toolkit =
            std::make_unique<lirevo::page_host::HostWebToolkit>(options.web_root, fake.desktop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lirevo_page_host: %s\n", e.what());
        remove_root(root);
        std::_Exit(2);
    }
    lirevo::page_host::HostWebToolkit& host = *toolkit;
    // The online services are never the real ones: a services file of the caller's, or one
    // whose services refuse every connection at once.
    if (const char* services = std::getenv(lirevo::SERVICES_FILE_ENV); services && *services) {
        fake.paths->environment[lirevo::SERVICES_FILE_ENV] = services;
        // The caller's translation service (a loopback stand-in) is reached for real; the
        // fake network stays behind every other service.
        std::shared_ptr<lirevo::HttpClient> http = lirevo::linux_backend::make_curl_http_client();
        lirevo::set_online_translator(
            [http](const std::string& text, const std::string& source, const std::string& target) {
                return lirevo::translate_online(
                    *http, lirevo::online_translation_config_from_services(), text, source, target);
            });
    } else {
        const fs::path offline = root / "services.json";
        std::ofstream(offline)
            << R"({"voice": {"url": "ws://127.0.0.1:1", )"
            << R"("trusted_client_token": "0", "browser_version": "1.0.0.0"}, )"
            << R"("translation": {"url": "http://127.0.0.1:1", "client": "gtx"}, )"
            << R"("update": {"manifest_url": "http://127.0.0.1:1/version.json"}, )"

            << R"("dictionary": {"completions_url": "http://127.0.0.1:1", )"
            << R"("free_dictionary_url": "http://127.0.0.1:1", )"
            << R"("wiktionary_url": "http://127.0.0.1:1"}})";
        fake.paths->environment[lirevo::SERVICES_FILE_ENV] = offline.string();
    }
    // The pages are driven by the tests' own patches: the local voice that an offline read
    // falls back to reports no words, so its captions never replace theirs.
    fake.local_voice->words_of = [](const std::string&) {
        return std::vector<lirevo::LocalWordEvent>{};
    };
    // Local voices as a desktop might have them: two with a region, one without, and one
    // whose tag has no two-letter language.
    fake.local_voice->voice_list = std::vector<lirevo::LocalVoiceInfo>{
        {"gmw/en-US", "English (America)", {"en-US"}},
        {"gmw/en-GB-x-rp", "English (Received Pronunciation)", {"en-GB"}},
        {"gmw/da", "Danish", {"da"}},
        {"iro/chr", "Cherokee_", {"chr-US-Qaaa-x-west"}},
    };
    if (options.clipboard) fake.clipboard->put(*options.clipboard);
    if (options.http_answers) fake.http->answer = http_answers(*options.http_answers);
    if (options.update_manifest) {
        std::ifstream in(*options.update_manifest, std::ios::binary);
        if (!in) usage("cannot read the update manifest");
        const std::string manifest((std::istreambuf_iterator<char>(in)), {});
        fake.http->answer =
            [manifest, others = fake.http->answer](
                const lirevo::HttpRequest& request) -> lirevo::NetResult<lirevo::HttpResponse> {
            if (request.url == lirevo::update_manifest_url())
                return lirevo::HttpResponse{200, {{"Content-Type", "application/json"}}, manifest};
            if (others) return others(request);
            return lirevo::NetError{lirevo::NetErrorKind::connect, "Connection refused"};
        };
    }
    fake.platform.browser = std::make_unique<HostBrowser>();
    fake.browser = nullptr;  // replaced by the host's
    // The OCR dialog's screen area: the picker picks, the grab gives a small white image,
    // and recognition reads a fixed text from it in English, French and German (other
    // languages have no recognizer).
    fake.ocr->languages = {"en", "fr", "de"};
    fake.region_picker->choice = lirevo::Rect{100, 100, 200, 80};
    fake.screen_capture->image = lirevo::Image{2, 2, std::vector<std::uint8_t>(16, 255)};
    fake.ocr->result = lirevo::OcrResult{"Text read from the screen", 0.0};
    // A preview lasts long enough for a page to see it play and stop it.
    fake.local_voice->speech_duration = std::chrono::seconds(20);
    fake.platform.web = std::move(toolkit);
    fake.web = nullptr;  // the fake toolkit is gone; the host's windows stand in for it
    if (options.settings_dir) {
        fake.platform.paths =
            std::make_unique<HostPaths>(std::move(fake.platform.paths), *options.settings_dir);
    }

    // Nothing a test forgets may keep running: the host ends itself after the time limit.
    std::thread([limit = options.time_limit_s, root] {
        std::this_thread::sleep_for(std::chrono::seconds(limit));
        std::fprintf(stderr, "lirevo_page_host: time limit of %d s reached\n", limit);
        std::fflush(nullptr);
        remove_root(root);
        std::_Exit(124);
    }).detach();
    host.set_signal_handler([root](int signal) {
        std::fflush(nullptr);
        remove_root(root);
        std::_Exit(128 + signal);
    });

    std::printf("PORT %u\n", static_cast<unsigned>(host.port()));
    std::fflush(stdout);

    lirevo::WindowLifecycle lifecycle(fake.platform);
    // The dialogs' script APIs; the tool dialogs read aloud through the engine that start-up
    // makes.
    lifecycle.dialog_factories =
        lirevo::dialog_api_factories(fake.platform, [&lifecycle] { return lifecycle.speech(); });
    const int code = lifecycle.run(lirevo::word_track_toolbar_api_factory(fake.platform));
    // Workers may still be sleeping: end without waiting for them or running destructors.
    std::fflush(nullptr);
    remove_root(root);
    std::_Exit(code);
}
