// A whole-process driver for comparing the settings store with other implementations (hyperfine
// runs this and bench/settings_python.py side by side).
//
//   settings_driver write DIR TEXT_CHARS   writes the large document to DIR/lirevo_settings.json
//   settings_driver run DIR N              N times: load_settings, then save_settings of it

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings_document.hpp"

namespace {

int usage() {
    std::fputs("usage: settings_driver write DIR TEXT_CHARS | run DIR N\n", stderr);
    return 2;
}

bool parse_count(const char* text, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string mode = argv[1];
    const std::filesystem::path dir = argv[2];
    unsigned long count = 0;
    if (!parse_count(argv[3], count)) return usage();

    lirevo::configure_persistence(dir, nullptr, {});
    if (mode == "write") {
        lirevo::save_settings(lirevo::bench::make_large_settings_document(count));
        std::error_code ec;
        if (!std::filesystem::exists(lirevo::settings_file_path(), ec)) {
            std::fprintf(stderr, "settings_driver: could not write %s\n",
                         lirevo::settings_file_path().c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "run") {
        // Without the file every load would yield the default record and the work would shrink.
        std::error_code ec;
        if (!std::filesystem::exists(lirevo::settings_file_path(), ec)) {
            std::fprintf(stderr, "settings_driver: %s is missing\n",
                         lirevo::settings_file_path().c_str());
            return 1;
        }
        for (unsigned long i = 0; i < count; ++i) lirevo::save_settings(lirevo::load_settings());
        return 0;
    }
    return usage();
}
