/*
 * Builds the map from dialog kind to the factory of that dialog's script API, handing each factory
 * what it needs from the platform.
 */
#include "tools/dialog_apis.hpp"

#include "core/shell/update_check.hpp"
#include "tools/ocr_api.hpp"
#include "tools/search_api.hpp"
#include "tools/settings_api.hpp"
#include "tools/summary_api.hpp"
#include "tools/translate_api.hpp"

namespace lirevo {

DialogFactories dialog_api_factories(Platform& platform, SpeechGetter speech) {
    DialogFactories factories;
    factories[DialogKind::translate] = translate_api_factory(speech);
    factories[DialogKind::summary] = summary_api_factory(speech);
    factories[DialogKind::search] = search_api_factory(platform, speech);
    // These four services are dereferenced while the map is built, so each must already be set in
    // the platform.
    factories[DialogKind::ocr] = ocr_api_factory(
        speech,
        {*platform.ocr, *platform.region_picker, *platform.screen_capture, *platform.image_files});
    // Only raw pointers go out here and below, so the platform keeps ownership.
    factories[DialogKind::update] = update_api_factory(platform.browser.get());
    factories[DialogKind::settings] =
        settings_api_factory({platform.browser.get(), platform.user_store.get()});
    return factories;
}

}  // namespace lirevo
