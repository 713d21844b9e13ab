// The dictionary services' answers. The first byte picks the service the rest of the input
// answers as: completions, the first lookup service, or the second. Promises: completions are
// at most the number asked, each a text of the answer's list; a lookup answers a record with
// "found", and a found one names the word, its source and data; nothing fails outward.

#include "fuzz_support.hpp"
#include "platform/fake/fake_network.hpp"
#include "tools/dictionary_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using lirevo::Json;
    if (size == 0) return 0;
    const int service = data[0] % 3;
    const std::string body(lirevo::fuzz::as_text(data + 1, size - 1));

    if (service == 0) {
        const auto suggestions = lirevo::parse_suggestions(body, 15);
        LIREVO_FUZZ_CHECK(suggestions.size() <= 15);
        const Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
        if (answer.is_discarded() || !answer.is_array() || answer.size() < 2 ||
            !answer[1].is_array()) {
            LIREVO_FUZZ_CHECK(suggestions.empty());
        }
        return 0;
    }

    auto http = std::make_shared<lirevo::fake::FakeHttpClient>();
    lirevo::DictionaryConfig config;
    config.free_dict_url = "http://first.invalid";
    config.wiktionary_url = "http://second.invalid";
    config.completions_url = "http://completions.invalid";
    http->answer =
        [&](const lirevo::HttpRequest& request) -> lirevo::NetResult<lirevo::HttpResponse> {
        const bool first = request.url.rfind(config.free_dict_url, 0) == 0;
        if (first != (service == 1)) return lirevo::HttpResponse{404, {}, "{}"};
        return lirevo::HttpResponse{200, {{"Content-Type", "application/json"}}, body};
    };
    lirevo::DictionaryClient client(http, config);
    const Json answer = client.lookup("word");
    LIREVO_FUZZ_CHECK(answer.is_object() && answer.contains("found") &&
                      answer["found"].is_boolean());
    if (answer["found"].get<bool>()) {
        LIREVO_FUZZ_CHECK(answer.contains("word") && answer["word"].is_string());
        LIREVO_FUZZ_CHECK(answer.contains("source") && answer["source"].is_string());
        LIREVO_FUZZ_CHECK(answer.contains("data") && !lirevo::is_empty_data(answer["data"]));
    }
    const Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && parsed.is_array()) {
        for (const auto& entry : parsed) {
            if (entry.is_object()) (void)lirevo::choose_phonetic(entry);
        }
        if (const auto kept = lirevo::free_dict_data(parsed)) {
            LIREVO_FUZZ_CHECK(kept->contains("entries") && (*kept)["entries"].is_array() &&
                              !(*kept)["entries"].empty());
        }
    }
    return 0;
}
