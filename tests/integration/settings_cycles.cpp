// Drives the settings store from a process of its own, for the test of saves from several
// processes at once (settings_processes_test.cpp runs two of these side by side).
//
//   lirevo_settings_cycles DIR TAG N [plain]
//       N load-change-save cycles on DIR/lirevo_settings.json, each counting "count_TAG" up by
//       one and moving the last saved word to the front. With "plain" each cycle is a
//       load_settings and a save_settings (no lock across the cycle), else update_settings.
//       The store shares its save lock with the other processes (the backend's file lock).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings_store.hpp"
#include "platform/api/file_lock.hpp"

namespace {

void cycle(lirevo::Json& document, const std::string& key) {
    document[key] = document.value(key, 0) + 1;
    auto& words = document["saved_words"];
    if (words.is_array() && !words.empty()) {
        lirevo::Json last = words.back();
        words.erase(words.size() - 1);
        words.insert(words.begin(), last);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fputs("usage: lirevo_settings_cycles DIR TAG N [plain]\n", stderr);
        return 2;
    }
    const std::string key = std::string("count_") + argv[2];
    const long count = std::strtol(argv[3], nullptr, 10);
    const bool plain = argc == 5 && std::string(argv[4]) == "plain";
    lirevo::configure_persistence(argv[1], nullptr, {}, [](const std::filesystem::path& path) {
        return lirevo::make_file_lock(path);
    });
    for (long i = 0; i < count; ++i) {
        if (plain) {
            lirevo::Json document = lirevo::load_settings();
            cycle(document, key);
            lirevo::save_settings(document);
        } else if (!lirevo::update_settings([&](lirevo::Json& d) { cycle(d, key); })) {
            std::fprintf(stderr, "lirevo_settings_cycles: save %ld failed\n", i);
            return 1;
        }
    }
    return 0;
}
