// The program's entry point: the backend this build was made with, handed to the start-up.

#include <cstdio>
#include <cstdlib>

#include "core/shell/window_lifecycle.hpp"
#include "platform/api/platform.hpp"
#include "tools/dialog_apis.hpp"
#include "wordtrack/toolbar_factory.hpp"

int main() {
    lirevo::Platform platform = lirevo::make_platform();
    lirevo::WindowLifecycle lifecycle(platform);
    // The dialogs' script APIs; the tool dialogs read aloud through the engine that start-up
    // makes.
    lifecycle.dialog_factories =
        lirevo::dialog_api_factories(platform, [&lifecycle] { return lifecycle.speech(); });
    const int code = lifecycle.run(lirevo::word_track_toolbar_api_factory(platform));
    // Workers may still be sleeping: end without waiting for them or running destructors.
    std::fflush(nullptr);
    std::_Exit(code);
}
