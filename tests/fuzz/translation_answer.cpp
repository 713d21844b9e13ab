// The translation service's answer. Promises: any body gives a translation or a
// TranslationError of the bad-answer kind, nothing else; a translation is the text of every
// sentence's "trans", in order.

#include "base/settings_store.hpp"
#include "fuzz_support.hpp"
#include "language/online_translation_client.hpp"
#include "platform/fake/fake_network.hpp"

// Serves the fuzz input as the body of a 200 response through a fake HTTP client, so
// translate_online reads it with no network. The same bytes are then parsed a second time here,
// and the two readings must agree both on whether there is a translation and on its text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using lirevo::Json;
    lirevo::fake::FakeHttpClient http;
    const std::string body(lirevo::fuzz::as_text(data, size));
    http.answer = [&](const lirevo::HttpRequest&) -> lirevo::NetResult<lirevo::HttpResponse> {
        lirevo::HttpResponse response;
        response.status = 200;
        response.body = body;
        return response;
    };
    lirevo::OnlineTranslationConfig config;
    config.url = "https://translate.invalid";
    config.client = "gtx";

    std::optional<lirevo::OnlineTranslation> result;
    try {
        result = lirevo::translate_online(http, config, "Hello", "auto", "de");
    } catch (const lirevo::TranslationError& e) {
        // An exception of another type is not caught and ends the run.
        LIREVO_FUZZ_CHECK(e.kind() == lirevo::TranslationError::Kind::bad_answer);
    }
    const Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    std::string expected;
    bool any = false;
    if (!answer.is_discarded() && answer.is_object() && answer.contains("sentences") &&
        answer["sentences"].is_array()) {
        for (const auto& sentence : answer["sentences"]) {
            if (sentence.is_object() && sentence.contains("trans") &&
                sentence["trans"].is_string()) {
                expected += sentence["trans"].get<std::string>();
                // Kept apart from the text, because a "trans" of "" adds nothing to expected yet
                // still counts as a translation.
                any = true;
            }
        }
    }
    LIREVO_FUZZ_CHECK(result.has_value() == any);
    if (result) LIREVO_FUZZ_CHECK(result->text == expected);
    return 0;
}
