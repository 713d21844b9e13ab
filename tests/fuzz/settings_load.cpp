// The settings loader over any file content. Promises: the load never fails outward and
// yields a JSON object; a file holding a JSON object is that document; anything else gives
// the defaults and is kept aside byte for byte (nothing the user had is lost); what the load
// yields saves and loads back unchanged.

#include <fstream>
#include <iterator>

#include "base/settings_store.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using lirevo::Json;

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

    const Json expected = Json::parse(input, nullptr, /*allow_exceptions=*/false);
    if (!expected.is_discarded() && expected.is_object()) {
        LIREVO_FUZZ_CHECK(loaded == expected);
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

    // The writer's own escaping must give back the same document.
    const Json reparsed =
        Json::parse(lirevo::serialize_settings(loaded), nullptr, /*allow_exceptions=*/false);
    LIREVO_FUZZ_CHECK(!reparsed.is_discarded() && reparsed == loaded);
    LIREVO_FUZZ_CHECK(lirevo::save_settings(loaded));
    LIREVO_FUZZ_CHECK(lirevo::load_settings() == loaded);
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        LIREVO_FUZZ_CHECK(name.rfind(lirevo::SETTINGS_TEMP_PREFIX, 0) != 0);
    }
    return 0;
}
