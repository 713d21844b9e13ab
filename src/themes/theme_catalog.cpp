/*
 * Collects a collection's theme ids by scanning the whole theme table in order; stand-alone themes
 * carry no collection and never match.
 */
#include "themes/theme_catalog.hpp"

#include "themes/theme_registry.hpp"

namespace lirevo {

std::vector<std::string> collection_theme_ids(const std::string& collection) {
    std::vector<std::string> ids;
    for (const ThemeRecord& theme : THEMES) {
        if (theme.collection && *theme.collection == collection) ids.push_back(theme.id);
    }
    return ids;
}

}  // namespace lirevo
