// The bridge's dispatch of page calls, for every operation of every window's script API on the
// fake platform. An input is up to eight calls, one per line: the operation's name, a tab,
// and the arguments as JSON text (none: no arguments); a line "@name" switches to the window
// of that name (toolbar, update, summary, translate, search, ocr, caption, settings). Each line is
// also read as a message of the page. Promises: every call answers, whatever the name and
// arguments, with JSON text or an error of a known kind, and its answer frame is one JSON
// object with exactly one of "result" and "error"; nothing fails outward, and the reads and
// sounds the calls started are over within 10 seconds once the reading is stopped.

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "base/worker.hpp"
#include "core/shell/update_check.hpp"
#include "core/shell/window_manager.hpp"
#include "fake_synthesizer.hpp"
#include "fuzz_support.hpp"
#include "language/online_translation_client.hpp"
#include "platform/common/bridge_protocol.hpp"
#include "platform/fake/fake_platform.hpp"
#include "reading/toolbar_api.hpp"
#include "test_support.hpp"
#include "tools/ocr_api.hpp"
#include "tools/search_api.hpp"
#include "tools/settings_api.hpp"
#include "tools/summary_api.hpp"
#include "tools/translate_api.hpp"
#include "wordtrack/caption_api.hpp"

namespace {

using lirevo::Json;

// The platform and the speech engine, made once: reads that a dialog started end on their
// own thread, after the calls that started them, and must find the engine still there.
struct Machine {
    explicit Machine(const std::filesystem::path& dir) : fake(dir) {
        std::error_code ec;
        std::filesystem::create_directories(fake.paths->temp_dir(), ec);
    }
    lirevo::fake::FakePlatform fake;
    lirevo::testing::FakeClock clock{std::chrono::microseconds(1)};
    lirevo::testing::FakeSynthesizer synthesizer;
    lirevo::SpeechEngine engine{*fake.music, *fake.local_voice, synthesizer, fake.paths->temp_dir(),
                                clock};
    lirevo::VoiceCatalogue catalogue{synthesizer, *fake.local_voice};
    lirevo::SpeechServices speech{engine, catalogue};
};

Machine& machine() {
    static Machine* instance = new Machine(lirevo::fuzz::scratch_dir() / "machine");
    return *instance;
}

// One program's worth of state over the machine, made afresh for each input.
struct World {
    explicit World(const std::filesystem::path& dir) {
        lirevo::configure_persistence(dir / "config", nullptr, {});
    }
    Machine& m = machine();
    lirevo::fake::FakePlatform& fake = m.fake;
    lirevo::testing::FakeClock& clock = m.clock;
    lirevo::SpeechEngine& engine = m.engine;
    lirevo::SpeechServices& speech = m.speech;
    lirevo::RuntimeState state{clock};
    lirevo::WindowManager manager{state, [] { return std::shared_ptr<lirevo::WebWindow>(); },
                                  fake.web, &engine};
};

using ApiMaker = std::function<std::shared_ptr<lirevo::ScriptApi>(World&)>;

std::shared_ptr<lirevo::WebWindow> no_window() { return nullptr; }

// A dialog's API as its window manager would make it, without a window.
ApiMaker dialog(std::function<lirevo::DialogApiFactory(World&)> factory,
                lirevo::DialogArguments arguments = {}) {
    return [factory, arguments](World& world) {
        const lirevo::DialogInputs inputs{world.state, world.manager, no_window,
                                          no_window,   [] {},         arguments};
        return factory(world)(inputs);
    };
}

lirevo::DialogArguments update_arguments() {
    lirevo::DialogArguments arguments;
    arguments.version = "3.3.0";
    arguments.download_url = "https://example.invalid/download";
    arguments.highlights = Json::array({"Faster", "Fewer bugs"});
    return arguments;
}

const std::map<std::string, ApiMaker>& api_makers() {
    static const std::map<std::string, ApiMaker> makers = {
        {"toolbar",
         [](World& world) {
             return std::make_shared<lirevo::ToolbarApi>(
                 world.state, [] { return std::shared_ptr<lirevo::WebWindow>(); }, &world.manager,
                 world.fake.platform, world.speech, world.clock);
         }},
        {"update", dialog(
                       [](World& world) {
                           return lirevo::update_api_factory(world.fake.platform.browser.get());
                       },
                       update_arguments())},
        {"summary", dialog([](World& world) {
             return lirevo::summary_api_factory([&world] { return &world.engine; });
         })},
        {"translate", dialog([](World& world) {
             return lirevo::translate_api_factory([&world] { return &world.engine; });
         })},
        {"search", dialog([](World& world) {
             return lirevo::search_api_factory(world.fake.platform,
                                               [&world] { return &world.engine; });
         })},
        {"ocr", dialog([](World& world) {
             auto& p = world.fake.platform;
             return lirevo::ocr_api_factory(
                 [&world] { return &world.engine; },
                 {*p.ocr, *p.region_picker, *p.screen_capture, *p.image_files});
         })},
        {"caption",
         [](World& world) { return std::make_shared<lirevo::CaptionApi>(world.state, no_window); }},
        {"settings", dialog([](World& world) {
             return lirevo::settings_api_factory({world.fake.platform.browser.get()});
         })},
    };
    return makers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Translations never leave the process.
    lirevo::set_online_translator(
        [](const std::string& text, const std::string&, const std::string& target) {
            if (text.find("fail") != std::string::npos)
                throw lirevo::TranslationError(lirevo::TranslationError::Kind::unreachable,
                                               "the stand-in service is down");
            return lirevo::OnlineTranslation{target + ": " + text, "en"};
        });
    return 0;
}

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
        (void)lirevo::bridge_protocol::read_page_message(std::string(line));
        auto [method, arguments] = lirevo::fuzz::split_once(line, "\t");
        auto& api = apis[window];
        if (!api) api = api_makers().at(window)(world);
        const lirevo::CallAnswer answer = api->answer(std::string(method), std::string(arguments));
        if (answer.ok()) {
            LIREVO_FUZZ_CHECK(
                !Json::parse(*answer, nullptr, /*allow_exceptions=*/false).is_discarded());
        } else {
            const auto kind = answer.error().kind;
            LIREVO_FUZZ_CHECK(kind == lirevo::CallErrorKind::unknown_method ||
                              kind == lirevo::CallErrorKind::bad_arguments ||
                              kind == lirevo::CallErrorKind::failed);
        }
        const Json frame = Json::parse(lirevo::bridge_protocol::answer_frame("1", answer), nullptr,
                                       /*allow_exceptions=*/false);
        LIREVO_FUZZ_CHECK(frame.is_object() && frame.size() == 2 &&
                          frame.contains("result") != frame.contains("error"));
        ++calls;
    }
    for (auto& [name, api] : apis) {
        if (auto* toolbar = dynamic_cast<lirevo::ToolbarControl*>(api.get()))
            toolbar->end_background_work();
    }
    // The dialogs' reads and sounds run on threads of their own, which must be over before
    // the next input (and before the process ends: a thread still logging then would touch
    // what the exit has freed).
    std::vector<std::shared_ptr<lirevo::Worker>> workers;
    for (auto& [name, api] : apis) {
        if (auto* tool = dynamic_cast<lirevo::ToolDialogApi*>(api.get())) {
            workers.push_back(tool->speech().reader());
        } else if (auto* search = dynamic_cast<lirevo::SearchApi*>(api.get())) {
            workers.push_back(search->reader());
            workers.push_back(search->audio_thread());
        }
    }
    const auto running = [&workers] {
        return std::any_of(workers.begin(), workers.end(),
                           [](const auto& worker) { return worker && worker->is_alive(); });
    };
    // A read asked for just now may not have begun yet: let it begin and stop it too.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((world.engine.is_reading || running()) && std::chrono::steady_clock::now() < bound) {
        if (world.engine.is_reading) world.engine.stop_reading();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LIREVO_FUZZ_CHECK(!running());
    world.manager.close_all_dialogs();
    return 0;
}
