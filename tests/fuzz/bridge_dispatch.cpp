// The bridge's dispatch of page calls, for every operation of every window's script API on the
// fake platform. An input is up to eight calls, one per line: the operation's name, a tab,
// and the arguments as JSON text (none: no arguments); a line "@name" switches to the window
// of that name. Promises: every call answers JSON text, whatever the name and arguments;
// nothing fails outward and the window's background work ends when the window goes.

#include <functional>
#include <map>

#include "core/shell/window_manager.hpp"
#include "fake_synthesizer.hpp"
#include "fuzz_support.hpp"
#include "platform/fake/fake_platform.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"

namespace {

using lirevo::Json;

// One program's worth of state on the fake platform, made afresh for each input.
struct World {
    explicit World(const std::filesystem::path& dir) : fake(dir) {
        lirevo::configure_persistence(dir / "config", nullptr, {});
    }
    lirevo::fake::FakePlatform fake;
    lirevo::testing::FakeClock clock{std::chrono::microseconds(1)};
    lirevo::RuntimeState state{clock};
    lirevo::testing::FakeSynthesizer synthesizer;
    lirevo::SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, fake.paths->temp_dir(),
                                clock};
    lirevo::VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    lirevo::SpeechServices speech{engine, catalogue};
    lirevo::WindowManager manager{state, [] { return std::shared_ptr<lirevo::WebWindow>(); },
                                  fake.web, &engine};
};

using ApiMaker = std::function<std::shared_ptr<lirevo::ScriptApi>(World&)>;

const std::map<std::string, ApiMaker>& api_makers() {
    static const std::map<std::string, ApiMaker> makers = {
        {"toolbar",
         [](World& world) {
             return std::make_shared<lirevo::ToolbarApi>(
                 world.state, [] { return std::shared_ptr<lirevo::WebWindow>(); }, &world.manager,
                 world.fake.platform, world.speech, world.clock);
         }},
    };
    return makers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = lirevo::fuzz::as_text(data, size);
    const auto dir = lirevo::fuzz::scratch_dir() / "bridge";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);

    World world(dir);
    std::map<std::string, std::shared_ptr<lirevo::ScriptApi>> apis;
    std::string window = "toolbar";
    std::string_view rest = input;
    for (int calls = 0; calls < 8 && !rest.empty();) {
        auto [line, after] = lirevo::fuzz::split_once(rest, "\n");
        rest = after;
        if (!line.empty() && line.front() == '@') {
            if (api_makers().count(std::string(line.substr(1)))) window = line.substr(1);
            continue;
        }
        auto [method, arguments] = lirevo::fuzz::split_once(line, "\t");
        auto& api = apis[window];
        if (!api) api = api_makers().at(window)(world);
        const std::string answer = api->invoke_text(std::string(method), std::string(arguments));
        const Json parsed = Json::parse(answer, nullptr, /*allow_exceptions=*/false);
        LIREVO_FUZZ_CHECK(!parsed.is_discarded());
        ++calls;
    }
    for (auto& [name, api] : apis) {
        if (auto* toolbar = dynamic_cast<lirevo::ToolbarControl*>(api.get()))
            toolbar->end_background_work();
    }
    world.manager.close_all_dialogs();
    return 0;
}
