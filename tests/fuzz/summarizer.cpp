// The summarizer over any text. The first byte is the number of sentences asked (0 to 31).
// Promises: no exception; well-formed UTF-8 in gives well-formed UTF-8 out; the summary is
// never longer than the text with a separator per sentence.

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "tools/text_summarizer.hpp"

namespace {

bool well_formed(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = lirevo::utf8::decode_at(text, i);
        if (!lirevo::utf8::is_well_formed(sequence)) return false;
        i += sequence.length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int sentences = data[0] % 32;
    const std::string_view text = lirevo::fuzz::as_text(data + 1, size - 1);
    const std::string summary = lirevo::summarize_text(text, sentences);
    if (well_formed(text)) LIREVO_FUZZ_CHECK(well_formed(summary));
    LIREVO_FUZZ_CHECK(summary.size() <= text.size() + 2 * static_cast<std::size_t>(sentences + 1));
    return 0;
}
