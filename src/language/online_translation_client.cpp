#include "language/online_translation_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/service_config.hpp"

namespace lirevo {

namespace detail {
inline constexpr const char* TRANSLATION_SECTION = "translation";
inline constexpr const char* TRANSLATE_PATH = "/translate_a/single";
// Plain sentences (dt=t) as one JSON object (dj=1).
inline constexpr const char* TRANSLATE_FIXED_QUERY = "&dt=t&dj=1";
inline constexpr const char* FORM_CONTENT_TYPE =
    "Content-Type: application/x-www-form-urlencoded;charset=UTF-8";
inline constexpr const char* USER_AGENT = "Lirevo/0.1";
// Idle handles kept for their open connections: a window that opens in a new language asks
// for its texts one after another, and a kept connection saves a handshake each time.
inline constexpr std::size_t IDLE_HANDLES_MAX = 4;
}  // namespace detail

namespace {

using Kind = TranslationError::Kind;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles with their connection caches, shared by every thread; never freed, since the
// process ends without running destructors.
class HandlePool {
  public:
    CURL* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* handle = idle_.back();
                idle_.pop_back();
                return handle;
            }
        }
        init_curl_once();
        return curl_easy_init();
    }
    void give_back(CURL* handle) {
        curl_easy_reset(handle);  // keeps the open connections, drops every option
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < detail::IDLE_HANDLES_MAX) {
                idle_.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

  private:
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

HandlePool& handle_pool() {
    static HandlePool* pool = new HandlePool;
    return *pool;
}

struct PooledHandle {
    CURL* handle = handle_pool().take();
    ~PooledHandle() {
        if (handle) handle_pool().give_back(handle);
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const char* header) {
        if (curl_slist* grown = curl_slist_append(list, header)) list = grown;
    }
};

std::string form_escape(CURL* handle, const std::string& value) {
    char* escaped = curl_easy_escape(handle, value.data(), static_cast<int>(value.size()));
    if (!escaped) throw TranslationError(Kind::unreachable, "could not encode the request");
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

struct Sink {
    std::string body;
    std::size_t cap = 0;
    bool over_cap = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > sink->cap - sink->body.size()) {
        sink->over_cap = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    sink->body.append(data, bytes);
    return bytes;
}

std::string trimmed_base(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool has_web_scheme(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

OnlineTranslation parse_answer(const std::string& body) {
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const std::exception&) {
        throw TranslationError(Kind::bad_answer, "the answer is not JSON");
    }
    if (!answer.is_object())
        throw TranslationError(Kind::bad_answer, "the answer is not a JSON object");
    auto sentences = answer.find("sentences");
    if (sentences == answer.end() || !sentences->is_array() || sentences->empty()) {
        throw TranslationError(Kind::bad_answer, "the answer has no sentences");
    }
    OnlineTranslation result;
    bool any = false;
    for (const auto& sentence : *sentences) {
        if (!sentence.is_object()) continue;
        auto trans = sentence.find("trans");
        // Entries without "trans" carry a transliteration only.
        if (trans == sentence.end() || !trans->is_string()) continue;
        result.text += trans->get<std::string>();
        any = true;
    }
    if (!any)
        throw TranslationError(Kind::bad_answer, "the answer's sentences hold no translation");
    if (auto src = answer.find("src"); src != answer.end() && src->is_string()) {
        result.detected_source = src->get<std::string>();
    }
    return result;
}

std::mutex translator_mutex;
std::shared_ptr<const OnlineTranslator> installed_translator;

}  // namespace

OnlineTranslationConfig online_translation_config_from_services() {
    OnlineTranslationConfig config;
    config.url = service_setting(detail::TRANSLATION_SECTION, "url");
    config.client = service_setting(detail::TRANSLATION_SECTION, "client");
    return config;
}

OnlineTranslation translate_online(const OnlineTranslationConfig& config, const std::string& text,
                                   const std::string& source, const std::string& target) {
    if (config.url.empty() || config.client.empty()) {
        throw TranslationError(Kind::unreachable, "the translation service is not configured");
    }
    if (!has_web_scheme(config.url)) {
        throw TranslationError(Kind::unreachable,
                               "the translation service address is not http or https");
    }
    PooledHandle pooled;
    CURL* curl = pooled.handle;
    if (!curl) throw TranslationError(Kind::unreachable, "could not start a request");

    const std::string url = trimmed_base(config.url) + detail::TRANSLATE_PATH +
                            "?client=" + form_escape(curl, config.client) +
                            detail::TRANSLATE_FIXED_QUERY;
    const std::string body = "sl=" + form_escape(curl, source) +
                             "&tl=" + form_escape(curl, target) + "&q=" + form_escape(curl, text);
    HeaderList headers;
    headers.add(detail::FORM_CONTENT_TYPE);
    headers.add("Expect:");  // no 100-continue round trip for long texts

    Sink sink;
    sink.cap = config.max_answer_bytes;
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, detail::USER_AGENT);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // any the library can decode
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(config.max_answer_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(curl);
    if (sink.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
        throw TranslationError(
            Kind::bad_answer,
            "the answer is over " + std::to_string(config.max_answer_bytes) + " bytes");
    }
    if (code != CURLE_OK) {
        std::string message = curl_easy_strerror(code);
        if (error_text[0] != '\0') message += std::string(" (") + error_text + ")";
        throw TranslationError(Kind::unreachable, message);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        throw TranslationError(Kind::refused,
                               "the service answered HTTP " + std::to_string(status));
    }
    return parse_answer(sink.body);
}

void set_online_translator(OnlineTranslator translator) {
    std::shared_ptr<const OnlineTranslator> next;
    if (translator) next = std::make_shared<const OnlineTranslator>(std::move(translator));
    std::lock_guard lock(translator_mutex);
    installed_translator = std::move(next);
}

OnlineTranslation translate_online(const std::string& text, const std::string& source,
                                   const std::string& target) {
    std::shared_ptr<const OnlineTranslator> translator;
    {
        std::lock_guard lock(translator_mutex);
        translator = installed_translator;
    }
    if (translator) return (*translator)(text, source, target);
    return translate_online(online_translation_config_from_services(), text, source, target);
}

}  // namespace lirevo
