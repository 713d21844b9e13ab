/*
 * Parses the services file into one process-wide JSON object and answers lookups from it by
 * section and by text member. Readers get copies made under the mutex, so a later reload never
 * changes a section already handed out.
 */
#include "base/service_config.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

namespace lirevo {

namespace {
std::mutex services_mutex;
Json services = Json::object();
}  // namespace

void configure_services(const std::filesystem::path& file) {
    Json loaded = Json::object();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log_error("Services file not found: " + file.string());
    } else {
        std::stringstream text;
        text << in.rdbuf();
        try {
            Json parsed = Json::parse(text.str());
            if (parsed.is_object()) {
                loaded = std::move(parsed);
            } else {
                log_error("Services file is not a JSON object: " + file.string());
            }
        } catch (const std::exception& e) {
            log_error("Services file could not be read: " + file.string() + ": " + e.what());
        }
    }
    // Locked only after reading and parsing, so lookups never wait on the disk. A failed read
    // arrives here as an empty object and replaces the earlier sections too.
    std::lock_guard lock(services_mutex);
    services = std::move(loaded);
}

Json service_config(const std::string& section) {
    std::lock_guard lock(services_mutex);
    auto it = services.find(section);
    if (it == services.end() || !it->is_object()) return Json::object();
    return *it;
}

std::string service_setting(const std::string& section, const std::string& name,
                            const std::string& fallback) {
    const Json config = service_config(section);
    auto it = config.find(name);
    // A number such as 5 gives the fallback, not "5"; an empty string counts as set and is
    // returned.
    if (it == config.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

}  // namespace lirevo
