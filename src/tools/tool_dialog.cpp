/*
 * Gives the tool dialogs their shared behaviour: it shortens results into spoken phrases, brings
 * text marked in another application to the page, builds the common ready record and closes the
 * window. Marked text passes through a block that the dialog and the toolbar's callback both own.
 * Whichever of the capture and the page's ready call comes second delivers it, in the record or as
 * a pushed patch. Failures of announcing, destroying the window or building the theme stop here.
 */
#include "tools/tool_dialog.hpp"

#include "base/utf8.hpp"
#include "core/bridge/runtime_state.hpp"
#include "language/localization.hpp"
#include "platform/api/web.hpp"
#include "reading/toolbar_api.hpp"
#include "themes/theme_payload.hpp"

namespace lirevo {

// Leading blanks are dropped because nothing is stored yet when they come; at most one trailing
// blank can remain, and it is popped before the length is measured.
std::string announced_result(const std::string& label, const std::string& result) {
    std::u32string folded;
    for (char32_t code : utf8::decode(result)) {
        if (!utf8::is_space(code)) {
            folded.push_back(code);
        } else if (!folded.empty() && folded.back() != U' ') {
            folded.push_back(U' ');
        }
    }
    if (!folded.empty() && folded.back() == U' ') folded.pop_back();
    if (folded.empty()) return label;
    if (folded.size() > detail::ANNOUNCED_RESULT_MAX) {
        // With a limit of 300, a blank at 250 or later is an acceptable cut: one at 270 cuts
        // there, while a last blank at 240 is ignored and the text is cut at 300.
        std::size_t cut = detail::ANNOUNCED_RESULT_MAX;
        const std::size_t blank = folded.rfind(U' ', cut);
        if (blank != std::u32string::npos && blank >= cut - cut / 6) cut = blank;
        folded.resize(cut);
        folded += U"\u2026";
    }
    return label + ": " + utf8::encode(folded);
}

void announce_in(const std::shared_ptr<WebWindow>& window, const std::string& text, bool urgent) {
    if (!window) return;
    try {
        (void)window->announce(text, urgent);
    } catch (...) {
    }
}

MarkedTextPrefill::MarkedTextPrefill(const DialogInputs& inputs)
    : shared_(std::make_shared<Shared>()) {
    shared_->get_window = inputs.get_window;
    const auto toolbar = std::dynamic_pointer_cast<ToolbarApi>(inputs.manager.toolbar_api.get());
    if (!toolbar) return;
    // The callback holds the shared block rather than this object, so it stays valid when the
    // dialog is gone before the capture ends.
    toolbar->copy_marked_text_for_tool([shared = shared_](std::optional<std::string> text) {
        bool push = false;
        {
            // Storing the text and reading `ready` under one lock means a text goes either into
            // the record or to the page, not both. The window calls wait until the lock is
            // released.
            std::lock_guard lock(shared->mutex);
            if (text) shared->text = *text;
            push = text && shared->ready;
        }
        const auto window = shared->get_window ? shared->get_window() : nullptr;
        if (!window) return;
        if (push) push_state(window, {{"marked_text", *text}});
        // The copy may have brought the source window to the front.
        if (window->alive()) (void)window->show();
    });
}

std::string MarkedTextPrefill::text_for_ready() {
    std::lock_guard lock(shared_->mutex);
    shared_->ready = true;
    return shared_->text.value_or("");
}

Json tool_dialog_ready_record(RuntimeState& state) {
    const std::string language = state.app_language.get();
    Json theme;
    try {
        theme = theme_payload();
    } catch (const std::exception& error) {
        log_error(std::string("Could not build the theme payload: ") + error.what());
        theme = nullptr;
    }
    return {{"theme", theme},
            {"language", language},
            {"initial_text", ""},
            {"texts", dialog_chrome_texts(language)}};
}

ToolDialogApi::ToolDialogApi(std::string window_name, const DialogInputs& inputs,
                             SpeechEngine* speech)
    : ScriptApi(std::move(window_name)),
      state(inputs.state),
      _get_window(inputs.get_window),
      _close_step(inputs.close_step),
      speech_(inputs.state, speech, inputs.get_toolbar_window, inputs.get_window) {}

void ToolDialogApi::announce_result(const std::string& label_key, const std::string& result) {
    if (!_get_window) return;
    announce_in(_get_window(),
                announced_result(get_text(label_key, state.app_language.get()), result), false);
}

void ToolDialogApi::announce_failure(const std::string& key) {
    if (!_get_window) return;
    announce_in(_get_window(), get_text(key, state.app_language.get()), true);
}

void ToolDialogApi::stop_speaking() { speech_.stop_speaking(); }

void ToolDialogApi::close() {
    // Speech stops before its window goes, and the close step runs even without a window or after
    // a failed destroy.
    speech_.stop_speaking();
    if (_get_window) {
        if (auto window = _get_window()) {
            try {
                window->destroy();
            } catch (...) {
            }
        }
    }
    if (_close_step) _close_step();
}

}  // namespace lirevo
