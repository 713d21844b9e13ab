#pragma once
// The theme collections: display names, in the order the gallery lists them. A theme's
// membership is its record's `collection` field.

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace lirevo {

inline constexpr std::array<std::pair<const char*, const char*>, 6> COLLECTION_NAMES = {{
    {"universe", "Universe"},
    {"elements", "Elemental"},
    {"crystal", "Crystal"},
    {"arcana", "Arcana"},
    {"abyssal_realms", "Abyssal Realms"},
    {"art_deco_royale", "Art Deco Royale"},
}};

// The ids of a collection's themes, in display order (empty for an unknown key).
std::vector<std::string> collection_theme_ids(const std::string& collection);

}  // namespace lirevo
