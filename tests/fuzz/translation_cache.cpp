// The translation cache file over any content. Promises: lookups never fail outward; a text
// the cache holds for a language is found again (unless the built-in tables answer first);
// after a new translation is stored, the file is a JSON object that still holds every entry
// it held before.

#include <fstream>
#include <iterator>

#include "base/settings_store.hpp"
#include "fuzz_support.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"

namespace {

namespace fs = std::filesystem;
using lirevo::Json;

struct Entry {
    std::string language, english, translated;
};

// Entries the cache must keep: what a reader that skips every malformed part finds.
std::vector<Entry> valid_entries(const Json& document) {
    std::vector<Entry> entries;
    if (!document.is_object()) return entries;
    for (auto language = document.begin(); language != document.end(); ++language) {
        if (!language->is_object()) continue;
        for (auto entry = language->begin(); entry != language->end(); ++entry) {
            if (entry->is_string())
                entries.push_back({language.key(), entry.key(), entry->get<std::string>()});
        }
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lirevo::set_online_translator(
        [](const std::string& text, const std::string&, const std::string&) {
            return lirevo::OnlineTranslation{"[" + text + "]", "en"};
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path dir = lirevo::fuzz::scratch_dir() / "per-user";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    lirevo::configure_persistence(lirevo::fuzz::scratch_dir() / "config", nullptr, {});
    lirevo::configure_localization(dir);
    const std::string input(lirevo::fuzz::as_text(data, size));
    {
        std::ofstream out(lirevo::translation_cache_path(), std::ios::binary);
        out << input;
    }
    const Json document = Json::parse(input, nullptr, /*allow_exceptions=*/false);
    const std::vector<Entry> before =
        document.is_discarded() ? std::vector<Entry>{} : valid_entries(document);

    for (const Entry& entry : before) {
        // The cache is keyed by the lower-cased English text; other keys are never looked up.
        if (entry.english.empty() || lirevo::detail::lower_text(entry.english) != entry.english)
            continue;
        const auto found = lirevo::known_translation(entry.english, entry.language);
        // The built-in tables and English itself answer before the cache.
        const bool built_in = entry.language == "en" || entry.language.empty() ||
                              lirevo::ui_translations(entry.language) != nullptr;
        LIREVO_FUZZ_CHECK(found.has_value() || built_in);
        if (!built_in) LIREVO_FUZZ_CHECK(*found == entry.translated);
    }

    // A text no table holds: asked of the (stand-in) service and stored.
    const std::string novel = "fuzz probe \x01 " + std::to_string(size);
    const std::string translated = lirevo::translate_text(novel, "de");
    LIREVO_FUZZ_CHECK(!translated.empty());

    std::ifstream in(lirevo::translation_cache_path(), std::ios::binary);
    const std::string after_text{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    const Json after = Json::parse(after_text, nullptr, /*allow_exceptions=*/false);
    LIREVO_FUZZ_CHECK(!after.is_discarded() && after.is_object());
    for (const Entry& entry : before) {
        const auto language = after.find(entry.language);
        LIREVO_FUZZ_CHECK(language != after.end() && language->is_object());
        const auto kept = language->find(entry.english);
        LIREVO_FUZZ_CHECK(kept != language->end() && kept->is_string());
    }
    LIREVO_FUZZ_CHECK(!fs::exists(lirevo::translation_cache_path().string() + ".tmp"));
    return 0;
}
