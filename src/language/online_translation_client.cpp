/*
 * Sends one text to an online translation service over HTTP and turns its JSON answer into an
 * OnlineTranslation. The three-argument translate_online picks the route: an installed translator
 * function if there is one, otherwise the installed HTTP client with settings read from the
 * service configuration. The five-argument overload builds the request, sends it and passes a 200
 * answer to parse_answer. Failures found here are thrown as TranslationError, whose kind separates
 * a service that could not be reached, one that refused and one whose answer is unusable. The two
 * installed objects are shared between threads under one mutex.
 */
#include "language/online_translation_client.hpp"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/service_config.hpp"

namespace lirevo {

namespace detail {
inline constexpr const char* TRANSLATION_SECTION = "translation";
inline constexpr const char* TRANSLATE_PATH = "/translate_a/single";
// Plain sentences (dt=t) as one JSON object (dj=1).
inline constexpr const char* TRANSLATE_FIXED_QUERY = "&dt=t&dj=1";
inline constexpr const char* FORM_CONTENT_TYPE = "application/x-www-form-urlencoded;charset=UTF-8";
inline constexpr const char* USER_AGENT = "Lirevo/0.1";
}  // namespace detail

namespace {

using Kind = TranslationError::Kind;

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
    // Tells "no usable entry" apart from "entries whose text is empty". The second case returns an
    // empty text without an error, and translate_text in localization.cpp rejects it itself.
    bool any = false;
    for (const auto& sentence : *sentences) {
        if (!sentence.is_object()) continue;
        auto trans = sentence.find("trans");
        // Entries without "trans" carry a transliteration only.
        if (trans == sentence.end() || !trans->is_string()) continue;
        // The pieces are joined with nothing between them, so spacing has to come from the
        // service: "One. " and "Two." give "One. Two.".
        result.text += trans->get<std::string>();
        any = true;
    }
    if (!any)
        throw TranslationError(Kind::bad_answer, "the answer's sentences hold no translation");
    // The detected language is optional: when it is absent or not a string, the translation is
    // still returned and detected_source keeps its default.
    if (auto src = answer.find("src"); src != answer.end() && src->is_string()) {
        result.detected_source = src->get<std::string>();
    }
    return result;
}

// Guards the two pointers below, not the calls made through them.
std::mutex translator_mutex;
std::shared_ptr<const OnlineTranslator> installed_translator;
std::shared_ptr<HttpClient> installed_http;

}  // namespace

OnlineTranslationConfig online_translation_config_from_services() {
    // Only the address and the client name come from the settings; the timeouts and the answer
    // size limit keep the defaults of the struct.
    OnlineTranslationConfig config;
    config.url = service_setting(detail::TRANSLATION_SECTION, "url");
    config.client = service_setting(detail::TRANSLATION_SECTION, "client");
    return config;
}

OnlineTranslation translate_online(HttpClient& http, const OnlineTranslationConfig& config,
                                   const std::string& text, const std::string& source,
                                   const std::string& target) {
    // Both settings are checked before anything is sent, so a missing one is reported as
    // unreachable without touching the network.
    if (config.url.empty() || config.client.empty()) {
        throw TranslationError(Kind::unreachable, "the translation service is not configured");
    }
    if (!has_web_scheme(config.url)) {
        throw TranslationError(Kind::unreachable,
                               "the translation service address is not http or https");
    }
    HttpRequest request;
    request.method = "POST";
    // The fixed part begins with "&", so it must follow the client parameter, which opens the
    // query with "?".
    request.url = trimmed_base(config.url) + detail::TRANSLATE_PATH +
                  "?client=" + percent_encode(config.client) + detail::TRANSLATE_FIXED_QUERY;
    // The text travels in the body, not in the address. Each value is encoded so that a "&" or "="
    // inside the text cannot be taken for the start of another field.
    request.body = "sl=" + percent_encode(source) + "&tl=" + percent_encode(target) +
                   "&q=" + percent_encode(text);
    request.headers = {{"Content-Type", detail::FORM_CONTENT_TYPE},
                       {"User-Agent", detail::USER_AGENT}};
    request.accept_encoding = "";  // any the client can decode
    request.connect_timeout = config.connect_timeout;
    request.total_timeout = config.total_timeout;
    request.max_body_bytes = config.max_answer_bytes;
    request.keep_connection = true;

    const NetResult<HttpResponse> answer = http.send(request);
    if (!answer) {
        const NetError& e = answer.error();
        // An oversized answer means the service did respond, so it counts as a bad answer; every
        // other network error counts as unreachable.
        if (e.kind == NetErrorKind::too_large) {
            throw TranslationError(
                Kind::bad_answer,
                "the answer is over " + std::to_string(config.max_answer_bytes) + " bytes");
        }
        std::string message = e.message;
        if (!e.detail.empty()) message += " (" + e.detail + ")";
        throw TranslationError(Kind::unreachable, message);
    }
    // Any status but exactly 200 is a refusal, other 2xx codes included, and the body is not
    // looked at.
    if (answer->status != 200) {
        throw TranslationError(Kind::refused,
                               "the service answered HTTP " + std::to_string(answer->status));
    }
    return parse_answer(answer->body);
}

void set_online_translation_http(std::shared_ptr<HttpClient> http) {
    std::lock_guard lock(translator_mutex);
    installed_http = std::move(http);
}

void set_online_translator(OnlineTranslator translator) {
    std::shared_ptr<const OnlineTranslator> next;
    // An empty function leaves the pointer null, which uninstalls the current translator and
    // brings the HTTP route back.
    if (translator) next = std::make_shared<const OnlineTranslator>(std::move(translator));
    std::lock_guard lock(translator_mutex);
    installed_translator = std::move(next);
}

OnlineTranslation translate_online(const std::string& text, const std::string& source,
                                   const std::string& target) {
    std::shared_ptr<const OnlineTranslator> translator;
    std::shared_ptr<HttpClient> http;
    {
        // The pointers are copied under the lock and used after it is released. A slow request
        // thus holds up neither other translations nor the setters, and an object replaced
        // meanwhile lives until this call is done with it.
        std::lock_guard lock(translator_mutex);
        translator = installed_translator;
        http = installed_http;
    }
    if (translator) return (*translator)(text, source, target);
    if (!http) throw TranslationError(Kind::unreachable, "no network to reach the service with");
    // The settings are read again for each request, so nothing from an earlier call is kept here.
    return translate_online(*http, online_translation_config_from_services(), text, source, target);
}

}  // namespace lirevo
