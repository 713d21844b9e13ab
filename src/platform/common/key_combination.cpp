/*
 * Puts a list of key names into one fixed spelling, so that the same modifiers given in another
 * order compare equal as text. Names are sorted into modifiers and other keys, then written out in
 * that order; one bad name voids the whole combination.
 */
#include "platform/common/key_combination.hpp"

#include <algorithm>
#include <iterator>

namespace lirevo::common {

bool is_modifier_name(const std::string& name) {
    return std::find(std::begin(MODIFIER_ORDER), std::end(MODIFIER_ORDER), name) !=
           std::end(MODIFIER_ORDER);
}

std::optional<std::string> canonical_key_combination(
    const std::vector<std::string>& names, const std::function<bool(const std::string&)>& known) {
    if (names.empty()) return std::nullopt;
    std::vector<std::string> modifiers, others;
    for (const auto& name : names) {
        if (name.empty() || !known(name)) return std::nullopt;
        // Each bucket drops its own repeats: shift, a, ctrl, a becomes "ctrl+shift+a".
        auto& bucket = is_modifier_name(name) ? modifiers : others;
        if (std::find(bucket.begin(), bucket.end(), name) == bucket.end()) bucket.push_back(name);
    }
    std::string result;
    // Walking the fixed table, not the collected names, is what sets the modifier order.
    for (const char* modifier : MODIFIER_ORDER) {
        if (std::find(modifiers.begin(), modifiers.end(), modifier) != modifiers.end()) {
            result += (result.empty() ? "" : "+") + std::string(modifier);
        }
    }
    for (const auto& name : others) result += (result.empty() ? "" : "+") + name;
    return result;
}

}  // namespace lirevo::common
