// The settings loader over any file content. Promises: the load never fails outward and
// yields a JSON object; a file holding a JSON object is that document; anything else gives
// the defaults and is kept aside byte for byte (nothing the user had is lost); what the load
// yields saves and loads back unchanged. The store's own reader takes every text the JSON
// library takes and gives the library's document, number kinds and member order included; of
// the texts the library refuses it takes only valid JSON (a number beyond a double, half a
// surrogate pair), whose document written out is one the library takes and that reads back the
// same. Its writer gives the library's ASCII text of any document, text that is not UTF-8
// included.

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/json_text.hpp"
#include "base/settings_store.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using lirevo::Json;

// Equal with the kind of every number, the bits of every double and the order of members
// (the library's == takes 1, 1u and 1.0 for one value, and -0.0 for 0.0).
bool same(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            if (a.size() != b.size()) return false;
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
                if (i.key() != j.key() || !same(*i, *j)) return false;
            return true;
        }
        case Json::value_t::array:
            if (a.size() != b.size()) return false;
            for (std::size_t k = 0; k < a.size(); ++k)
                if (!same(a[k], b[k])) return false;
            return true;
        case Json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default:
            return a == b;
    }
}

std::string library_text(const Json& document) {
    return document.dump(2, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path dir = lirevo::fuzz::scratch_dir() / "settings";
    std::error_code ec;
    fs::remove_all(dir, ec);
    lirevo::configure_persistence(dir, nullptr, {});
    const std::string input(lirevo::fuzz::as_text(data, size));
    {
        std::ofstream out(lirevo::settings_file_path(), std::ios::binary);
        out << input;
    }

    const Json loaded = lirevo::load_settings();
    LIREVO_FUZZ_CHECK(loaded.is_object());

    const Json library = Json::parse(input, nullptr, /*allow_exceptions=*/false);
    Json fast;
    const bool read = lirevo::read_json_text(input, fast);
    // The reader takes every text the library takes, and gives its document.
    LIREVO_FUZZ_CHECK(read || library.is_discarded());
    if (read && !library.is_discarded()) LIREVO_FUZZ_CHECK(same(fast, library));
    if (read && library.is_discarded()) {
        // Valid JSON the library refuses (a number beyond a double, half a surrogate pair):
        // once written, it is JSON the library takes, and it reads back the same.
        const Json written = Json::parse(library_text(fast), nullptr, false);
        LIREVO_FUZZ_CHECK(!written.is_discarded() && same(written, fast));
        Json again;
        LIREVO_FUZZ_CHECK(lirevo::read_json_text(library_text(fast), again) && same(again, fast));
    }
    const Json raw_text = {{"text", input}, {input, 1}};  // the input as it is, UTF-8 or not
    LIREVO_FUZZ_CHECK(lirevo::write_json_text(raw_text) == library_text(raw_text));
    if (read && fast.is_object()) {
        LIREVO_FUZZ_CHECK(same(loaded, fast));
    } else {
        LIREVO_FUZZ_CHECK(loaded == lirevo::default_settings());
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(lirevo::DAMAGED_SETTINGS_PREFIX, 0) == 0)
                kept = kept || read_all(entry.path()) == input;
        }
        LIREVO_FUZZ_CHECK(kept);
    }

    // The writer's text is the library's, and gives back the same document.
    const std::string saved = lirevo::serialize_settings(loaded);
    LIREVO_FUZZ_CHECK(saved == library_text(loaded));
    const Json reparsed = Json::parse(saved, nullptr, /*allow_exceptions=*/false);
    LIREVO_FUZZ_CHECK(!reparsed.is_discarded() && reparsed == loaded);
    LIREVO_FUZZ_CHECK(lirevo::save_settings(loaded));
    LIREVO_FUZZ_CHECK(lirevo::load_settings() == loaded);
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        LIREVO_FUZZ_CHECK(name.rfind(lirevo::SETTINGS_TEMP_PREFIX, 0) != 0);
    }
    return 0;
}
