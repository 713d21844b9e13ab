// A process to be killed in the middle of its saves, and the check made after each kill
// (bench/kill_saves.py drives both).
//
//   crash_saves settings DIR     saves the large settings document and a changed copy of it
//                                in turn, for ever; prints "ready" once the first is saved
//   crash_saves cache DIR        stores one new translation after another in the translation
//                                cache of DIR (each store rewrites the file), for ever;
//                                prints "ready" once the first is stored
//   crash_saves check-settings DIR
//                                starts as the program does (which clears what a killed save
//                                left) and prints "old", "new" or "bad: <why>"
//   crash_saves check-cache DIR  the same for the cache: "ok <entries>" or "bad: <why>"
//
// Both checks also fail when a temporary file is left after the start.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "settings_document.hpp"

namespace {

namespace fs = std::filesystem;
using lirevo::Json;

constexpr std::size_t TEXT_CHARS = 20000;

Json old_document() { return lirevo::bench::make_large_settings_document(TEXT_CHARS); }
Json new_document() {
    Json document = old_document();
    document["speed"] = 237;
    document["reading_history"].erase(0);
    return document;
}

int usage() {
    std::fputs("usage: crash_saves settings|cache|check-settings|check-cache DIR\n", stderr);
    return 2;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of the folder that a save or store would have renamed into place.
std::string leftover(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(lirevo::SETTINGS_TEMP_PREFIX, 0) == 0 ||
            name == std::string(lirevo::TRANSLATION_CACHE_FILE) + ".tmp") {
            return name;
        }
    }
    return "";
}

void install_translator() {
    lirevo::set_online_translator(
        [](const std::string& text, const std::string&, const std::string&) {
            return lirevo::OnlineTranslation{"übersetzt: " + text, "en"};
        });
}

std::string cache_key(long i) { return "text number " + std::to_string(i) + " \u00e9\u4e2d"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const std::string mode = argv[1];
    const fs::path dir = argv[2];

    if (mode == "settings") {
        lirevo::configure_persistence(dir, nullptr, {});
        const Json documents[2] = {old_document(), new_document()};
        if (!lirevo::save_settings(documents[0])) return 1;
        std::puts("ready");
        std::fflush(stdout);
        for (unsigned long i = 1;; ++i) (void)lirevo::save_settings(documents[i % 2]);
    }
    if (mode == "cache") {
        lirevo::configure_persistence(dir, nullptr, {});
        lirevo::configure_localization(dir);
        install_translator();
        // Many entries, so that each rewrite of the file takes a while.
        long first = 0;
        while (lirevo::known_translation(lirevo::detail::lower_text(cache_key(first)), "de"))
            ++first;
        (void)lirevo::translate_text(cache_key(first), "de");
        std::puts("ready");
        std::fflush(stdout);
        for (long i = first + 1;; ++i) (void)lirevo::translate_text(cache_key(i), "de");
    }
    if (mode == "check-settings") {
        lirevo::configure_persistence(dir, nullptr, {});
        if (const std::string name = leftover(dir); !name.empty()) {
            std::printf("bad: %s left after the start\n", name.c_str());
            return 1;
        }
        const Json on_disk = Json::parse(read_all(lirevo::settings_file_path()), nullptr,
                                         /*allow_exceptions=*/false);
        if (on_disk.is_discarded()) {
            std::puts("bad: the file does not parse");
            return 1;
        }
        if (on_disk == old_document()) {
            std::puts("old");
        } else if (on_disk == new_document()) {
            std::puts("new");
        } else {
            std::puts("bad: the file is neither document");
            return 1;
        }
        return 0;
    }
    if (mode == "check-cache") {
        lirevo::configure_persistence(dir, nullptr, {});
        lirevo::configure_localization(dir);
        if (const std::string name = leftover(dir); !name.empty()) {
            std::printf("bad: %s left after the start\n", name.c_str());
            return 1;
        }
        const Json on_disk = Json::parse(read_all(lirevo::translation_cache_path()), nullptr,
                                         /*allow_exceptions=*/false);
        if (on_disk.is_discarded() || !on_disk.is_object() || !on_disk.contains("de")) {
            std::puts("bad: the cache does not parse");
            return 1;
        }
        // Entries are stored in order: what the file holds must be the first n, each intact.
        const Json& entries = on_disk["de"];
        const long n = static_cast<long>(entries.size());
        for (long i = 0; i < n; ++i) {
            const std::string key = lirevo::detail::lower_text(cache_key(i));
            if (!entries.contains(key) || entries[key] != "übersetzt: " + cache_key(i)) {
                std::printf("bad: entry %ld of %ld is missing or damaged\n", i, n);
                return 1;
            }
        }
        std::printf("ok %ld\n", n);
        return 0;
    }
    return usage();
}
