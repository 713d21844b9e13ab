// The voice service's frames: text messages, binary messages and the word boundaries of
// audio.metadata bodies. The first byte picks which. Promises: a parse yields a message or
// nothing and never fails outward; a parsed message written out again parses to the same
// headers and body; word boundaries are finite and in the message's order.

#include <cmath>

#include "base/settings_store.hpp"
#include "fuzz_support.hpp"
#include "speech/online_voice_protocol.hpp"

namespace vp = lirevo::voice_protocol;

namespace {

void check_round_trip(const std::optional<vp::VoiceMessage>& message, bool binary) {
    // A message without headers has no form of its own on the wire (the client sends none).
    if (!message || message->headers.empty()) return;
    const std::string again = binary ? vp::build_binary_message(message->headers, message->body)
                                     : vp::build_text_message(message->headers, message->body);
    const auto reparsed = binary ? vp::parse_binary_message(again) : vp::parse_text_message(again);
    LIREVO_FUZZ_CHECK(reparsed.has_value());
    LIREVO_FUZZ_CHECK(reparsed->headers == message->headers);
    LIREVO_FUZZ_CHECK(reparsed->body == message->body);
    // Path is the one header the client dispatches on.
    LIREVO_FUZZ_CHECK(reparsed->path() == message->path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input = lirevo::fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            check_round_trip(vp::parse_text_message(input), false);
            break;
        case 1:
            check_round_trip(vp::parse_binary_message(input), true);
            break;
        default: {
            const auto words = vp::parse_word_boundaries(input);
            if (!words) break;
            for (const auto& word : *words) {
                LIREVO_FUZZ_CHECK(std::isfinite(word.start) && std::isfinite(word.duration));
            }
            break;
        }
    }
    return 0;
}
