#pragma once
// The toolbar's script API with the word track and the caption bar wired to its reading
// controller: what start-up builds on a platform whose reads are marked in the source
// application.

#include "core/shell/window_lifecycle.hpp"
#include "platform/api/platform.hpp"

namespace lirevo {

ToolbarApiFactory word_track_toolbar_api_factory(Platform& platform);

}  // namespace lirevo
