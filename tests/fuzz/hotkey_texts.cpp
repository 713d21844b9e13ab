// Hotkey texts from a settings file and from the settings page. The input is a settings
// document (first line) and then up to eight changes, one per line: the action, a tab, and
// the new combination text. Promises: the table always holds the ten actions in order; the
// play/stop action has a hotkey in force whenever its text can be read; every combination in force
// is in canonical form and belongs to one action only; a refused change leaves the old hotkey in
// force; nothing fails outward.

#include <set>

#include "core/shell/hotkeys.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "core/shell/window_manager.hpp"
#include "fuzz_support.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace {

using lirevo::Json;

void check_table(lirevo::RuntimeState& state, lirevo::Hotkeys& hotkeys,
                 lirevo::Keyboard& keyboard) {
    const auto table = state.hotkeys.get();
    LIREVO_FUZZ_CHECK(table.size() == std::size(lirevo::HOTKEY_ACTIONS));
    std::set<std::string> in_force;
    for (std::size_t i = 0; i < table.size(); ++i) {
        LIREVO_FUZZ_CHECK(table[i].first == lirevo::HOTKEY_ACTIONS[i]);
        const auto combination = hotkeys.in_force(table[i].first);
        if (!combination) continue;
        LIREVO_FUZZ_CHECK(keyboard.normalize_combination(*combination) == *combination);
        LIREVO_FUZZ_CHECK(in_force.insert(*combination).second);
    }
    // Play/stop has a hotkey whenever its text can be read (a stored text that cannot is
    // skipped until it is changed, as every action's is).
    if (keyboard.normalize_combination(state.hotkey()))
        LIREVO_FUZZ_CHECK(hotkeys.in_force("play_stop").has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = lirevo::fuzz::as_text(data, size);
    const auto dir = lirevo::fuzz::scratch_dir() / "hotkeys";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    lirevo::configure_persistence(dir / "config", nullptr, {});

    lirevo::fake::FakePlatform fake(dir);
    lirevo::testing::FakeClock clock;
    lirevo::RuntimeState state{clock};
    lirevo::WindowManager manager{state, [] { return std::shared_ptr<lirevo::WebWindow>(); }};
    lirevo::Hotkeys hotkeys(*fake.keyboard, *fake.mouse, *fake.clipboard, clock, [] {});

    auto [first, rest] = lirevo::fuzz::split_once(input, "\n");
    const Json settings = Json::parse(first, nullptr, /*allow_exceptions=*/false);
    state.hotkeys.set(lirevo::_resolve_hotkeys(
        !settings.is_discarded() && settings.is_object() ? settings : Json::object()));
    hotkeys._register_all_hotkeys(state, manager);
    check_table(state, hotkeys, *fake.keyboard);

    for (int changes = 0; changes < 8 && !rest.empty(); ++changes) {
        auto [line, after] = lirevo::fuzz::split_once(rest, "\n");
        rest = after;
        auto [action, text] = lirevo::fuzz::split_once(line, "\t");
        const std::string name(action);
        const auto before = lirevo::is_hotkey_action(name) ? hotkeys.in_force(name) : std::nullopt;
        const bool applied = hotkeys._set_action_hotkey(state, manager, name, std::string(text));
        if (!applied && lirevo::is_hotkey_action(name)) {
            LIREVO_FUZZ_CHECK(hotkeys.in_force(name) == before);
        }
        check_table(state, hotkeys, *fake.keyboard);
    }
    hotkeys.detach();
    return 0;
}
