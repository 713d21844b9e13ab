#pragma once
// The script API factory of every dialog in the window table, as the program registers them
// with the window manager. The caption bar's comes with the word-track layer.

#include "core/shell/window_manager.hpp"
#include "platform/api/platform.hpp"
#include "tools/tool_dialog.hpp"

namespace lirevo {

// One factory per dialog row: the tool dialogs read aloud through `speech`, the OCR dialog
// and the dictionary use the platform's services, the update notice its browser.
DialogFactories dialog_api_factories(Platform& platform, SpeechGetter speech);

}  // namespace lirevo
