#pragma once
// Where the online services are and how they are reached: addresses, client tokens and
// versions come from the services file shipped beside the program ("services.json" in
// the resource folder), never from literals in the code. The environment variable
// LIREVO_SERVICES_FILE names another file (tests point the program at loopback fakes).

#include <filesystem>
#include <string>

#include "base/settings_store.hpp"

namespace lirevo {

inline constexpr const char* SERVICES_FILE = "services.json";
inline constexpr const char* SERVICES_FILE_ENV = "LIREVO_SERVICES_FILE";

// Reads the services file once; a missing or damaged file leaves every section empty
// (logged once). Later calls replace what was read.
void configure_services(const std::filesystem::path& file);

// The section of one service ("voice", "translation", ...) as an object; an empty object
// when the file or the section is missing.
Json service_config(const std::string& section);

// A text member of a section, or the fallback.
std::string service_setting(const std::string& section, const std::string& name,
                            const std::string& fallback = "");

}  // namespace lirevo
