#pragma once
// The canonical form of a key combination text, shared by the keyboards: modifiers first in a
// fixed order, then the other keys in the order given, each key once.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirevo::common {

// The modifiers in the order they lead a canonical combination.
inline constexpr const char* MODIFIER_ORDER[] = {"ctrl", "alt", "shift", "windows"};

bool is_modifier_name(const std::string& name);

// `names` are the combination's key names already split, lower case and trimmed. nullopt when
// there are none, or one is empty or not `known` to the keyboard; else the names joined with
// "+": the modifiers in MODIFIER_ORDER, then the other keys in first-seen order, repeats
// dropped.
std::optional<std::string> canonical_key_combination(
    const std::vector<std::string>& names, const std::function<bool(const std::string&)>& known);

}  // namespace lirevo::common
