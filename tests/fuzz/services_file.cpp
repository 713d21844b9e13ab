// The services file over any content. Promises: reading it never fails outward; every
// section is an object; a text member is read back as written, anything else as the fallback.

#include <fstream>

#include "base/service_config.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    using lirevo::Json;
    lirevo::configure_persistence(lirevo::fuzz::scratch_dir() / "config", nullptr, {});
    const fs::path file = lirevo::fuzz::scratch_dir() / "services.json";
    const std::string input(lirevo::fuzz::as_text(data, size));
    {
        // The inner block closes the stream, so the bytes are flushed before configure_services is
        // given the path.
        std::ofstream out(file, std::ios::binary);
        out << input;
    }
    lirevo::configure_services(file);
    // A separate parse of the same bytes serves as the yardstick; a syntax error gives a discarded
    // value instead of an exception.
    const Json document = Json::parse(input, nullptr, /*allow_exceptions=*/false);
    const bool usable = !document.is_discarded() && document.is_object();

    // These names are checked even when the document is unusable; one that is also a key in it is
    // merely checked twice.
    std::vector<std::string> sections = {"voice", "translation", "update", "dictionary"};
    if (usable) {
        for (auto it = document.begin(); it != document.end(); ++it) sections.push_back(it.key());
    }
    for (const std::string& section : sections) {
        const Json config = lirevo::service_config(section);
        LIREVO_FUZZ_CHECK(config.is_object());
        for (auto it = config.begin(); it != config.end(); ++it) {
            // With {"voice": {"a": "x", "b": 3}}, "a" must read back as "x" and "b" must give the
            // fallback "\x01".
            const std::string value = lirevo::service_setting(section, it.key(), "\x01");
            if (it->is_string()) {
                LIREVO_FUZZ_CHECK(value == it->get<std::string>());
            } else {
                LIREVO_FUZZ_CHECK(value == "\x01");
            }
        }
        // A section that is no object in the document, as in {"voice": 3}, skips this comparison
        // but must still have read as an object above.
        if (usable && document.contains(section) && document[section].is_object()) {
            LIREVO_FUZZ_CHECK(config == document[section]);
        }
    }
    return 0;
}
