// The version manifest. Promises: any body gives an offer or none, never an exception; an
// offer is only made for a JSON object whose "version" text is newer than the running
// version and whose "url" is a web address, and it carries exactly the texts of
// "highlights".

#include "base/settings_store.hpp"
#include "core/shell/update_check.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using lirevo::Json;
    const std::string body(lirevo::fuzz::as_text(data, size));
    const auto offer = lirevo::parse_update_manifest(body);
    const Json manifest = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    const bool shaped = !manifest.is_discarded() && manifest.is_object() &&
                        manifest.contains("version") && manifest["version"].is_string() &&
                        manifest.contains("url") && manifest["url"].is_string();
    if (!shaped) {
        LIREVO_FUZZ_CHECK(!offer.has_value());
        return 0;
    }
    const std::string version = manifest["version"].get<std::string>();
    const std::string url = manifest["url"].get<std::string>();
    const bool expected =
        lirevo::is_newer_version(version, lirevo::APP_VERSION) && lirevo::is_web_address(url);
    LIREVO_FUZZ_CHECK(offer.has_value() == expected);
    if (!offer) return 0;
    LIREVO_FUZZ_CHECK(offer->version == version && offer->url == url);
    LIREVO_FUZZ_CHECK(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0);
    Json texts = Json::array();
    if (manifest.contains("highlights") && manifest["highlights"].is_array()) {
        for (const auto& line : manifest["highlights"])
            if (line.is_string()) texts.push_back(line);
    }
    LIREVO_FUZZ_CHECK(offer->highlights == texts);
    // Comparison is a strict order: a version is never newer than itself.
    LIREVO_FUZZ_CHECK(!lirevo::is_newer_version(version, version));
    return 0;
}
