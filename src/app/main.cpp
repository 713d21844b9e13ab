// The program's entry point: the backend this build was made with, handed to the start-up.

#include <cstdio>
#include <cstdlib>

#include "core/shell/update_check.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "platform/api/platform.hpp"
#include "tools/ocr_api.hpp"
#include "tools/search_api.hpp"
#include "tools/summary_api.hpp"
#include "tools/translate_api.hpp"
#include "wordtrack/toolbar_factory.hpp"

int main() {
    lirevo::Platform platform = lirevo::make_platform();
    lirevo::WindowLifecycle lifecycle(platform);
    // The tool dialogs read aloud through the engine that start-up makes.
    const lirevo::SpeechGetter speech = [&lifecycle] { return lifecycle.speech(); };
    lifecycle.dialog_factories[lirevo::DialogKind::summary] = lirevo::summary_api_factory(speech);
    lifecycle.dialog_factories[lirevo::DialogKind::translate] =
        lirevo::translate_api_factory(speech);
    lifecycle.dialog_factories[lirevo::DialogKind::ocr] = lirevo::ocr_api_factory(
        speech,
        {*platform.ocr, *platform.region_picker, *platform.screen_capture, *platform.image_files});
    lifecycle.dialog_factories[lirevo::DialogKind::update] =
        lirevo::update_api_factory(platform.browser.get());
    lifecycle.dialog_factories[lirevo::DialogKind::search] =
        lirevo::search_api_factory(platform, [&lifecycle] { return lifecycle.speech(); });
    const int code = lifecycle.run(lirevo::word_track_toolbar_api_factory(platform));
    // Workers may still be sleeping: end without waiting for them or running destructors.
    std::fflush(nullptr);
    std::_Exit(code);
}
