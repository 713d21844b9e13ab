// The voice list answer. Promises: any body gives the list or an OnlineVoiceError, nothing
// else; the list is exactly the text "ShortName" of every record, in order.

#include "base/settings_store.hpp"
#include "fuzz_support.hpp"
#include "platform/fake/fake_network.hpp"
#include "speech/online_voice_client.hpp"

// Hands the fuzz input to OnlineVoiceClient as the answer to its HTTP request, with the web socket
// and digest replaced by fakes. The body is then parsed independently, and the list the client
// returned, or its failure, must match what that parse finds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using lirevo::Json;
    auto http = std::make_shared<lirevo::fake::FakeHttpClient>();
    const std::string body(lirevo::fuzz::as_text(data, size));
    http->answer = [&](const lirevo::HttpRequest&) -> lirevo::NetResult<lirevo::HttpResponse> {
        lirevo::HttpResponse response;
        response.status = 200;
        response.body = body;
        return response;
    };
    lirevo::OnlineVoiceConfig config;
    config.url = "wss://voice.invalid";
    config.trusted_client_token = "0123456789ABCDEF";
    config.browser_version = "143.0.3650.75";
    lirevo::OnlineVoiceClient client(
        config, {http, [] { return std::make_unique<lirevo::fake::FakeWebSocket>(); },
                 std::make_shared<lirevo::fake::FakeDigest>()});

    std::optional<std::vector<std::string>> names;
    try {
        names = client.voice_list();
    } catch (const lirevo::OnlineVoiceError&) {
    }
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const Json list = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (list.is_discarded() || !list.is_array()) {
        LIREVO_FUZZ_CHECK(!names.has_value());
        return 0;
    }
    // An empty array is a valid answer: [] must give an empty list, not an error.
    LIREVO_FUZZ_CHECK(names.has_value());
    std::vector<std::string> expected;
    for (const auto& record : list) {
        // Other records are skipped without failing the list: [{"ShortName":"a"},7] gives one
        // name.
        if (record.is_object() && record.contains("ShortName") && record["ShortName"].is_string())
            expected.push_back(record["ShortName"].get<std::string>());
    }
    LIREVO_FUZZ_CHECK(*names == expected);
    return 0;
}
