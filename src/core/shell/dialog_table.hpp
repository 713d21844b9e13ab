#pragma once
// The window table: every window the window manager owns besides the toolbar, one row each,
// with what its window is made with and how the program treats it. The manager opens,
// repaints and closes the windows by walking this table; a new dialog is one row here (and an
// enumerator of the same position) plus the factory of its script API, which the layer that
// holds the API registers with the manager.
//
// A dialog whose page has not been written has no row: opening it gives a notice instead of
// an empty window.

#include <cstddef>
#include <iterator>

namespace lirevo {

// The windows of the table, in table order. Every one but the caption bar is a dialog.
enum class DialogKind {
    translate,
    summary,
    search,  // the dictionary
    ocr,
    update,
    settings,
    caption,  // the caption bar of a read
};

// One row of the window table.
struct DialogSpec {
    DialogKind kind;
    const char* name;  // as log lines name it
    const char* page;  // below the web folder; every page lies in "dialogs"
    // Every title begins with "Lirevo", which is how the program knows its own windows.
    const char* title;
    int width, height;
    int min_width, min_height;  // equal to the size for a window the user cannot resize
    bool resizable = true;
    bool frameless = false;
    bool on_top = false;
    // Made hidden and shown only by its own call: opening it again does not show it.
    bool hidden = false;
    // Whether showing it takes the keyboard focus from the application the user works in.
    bool takes_focus = true;
    // When above zero, and the toolbar exists: placed at the toolbar's left edge, this many
    // pixels below the toolbar's top (moved clear of the toolbar inside the work area when that
    // would cover the toolbar or leave the work area). A dialog without it goes to the middle
    // of the toolbar's work area, likewise clear of the toolbar.
    int below_toolbar = 0;
    // Closed with every other dialog (toolbar's close control, shutdown); the caption bar is
    // closed on its own at shutdown.
    bool is_dialog = true;
    // Refused while exam mode is locked.
    bool restricted_in_exam = false;
    // Its close step stops a read in progress, whoever started it.
    bool stops_read_when_closed = false;
};

inline constexpr DialogSpec DIALOG_TABLE[] = {
    {.kind = DialogKind::translate,
     .name = "translate",
     .page = "dialogs/translate.html",
     .title = "Lirevo (webview) \u2014 Translate",
     .width = 640,
     .height = 460,
     .min_width = 560,
     .min_height = 420,
     .restricted_in_exam = true,
     .stops_read_when_closed = true},
    {.kind = DialogKind::summary,
     .name = "summary",
     .page = "dialogs/summary.html",
     .title = "Lirevo (webview) \u2014 Summary",
     .width = 520,
     .height = 580,
     .min_width = 460,
     .min_height = 520,
     .restricted_in_exam = true,
     .stops_read_when_closed = true},
    {.kind = DialogKind::search,
     .name = "dictionary",
     .page = "dialogs/search.html",
     .title = "Lirevo (webview) \u2014 Dictionary",
     .width = 520,
     .height = 580,
     .min_width = 400,
     .min_height = 340,
     .restricted_in_exam = true},
    {.kind = DialogKind::ocr,
     .name = "OCR",
     .page = "dialogs/ocr.html",
     .title = "Lirevo (webview) \u2014 OCR",
     .width = 520,
     .height = 480,
     .min_width = 440,
     .min_height = 420,
     .restricted_in_exam = true,
     .stops_read_when_closed = true},
    {.kind = DialogKind::update,
     .name = "update notice",
     .page = "dialogs/update.html",
     .title = "Lirevo (webview) \u2014 Update Available",
     .width = 380,
     .height = 400,
     .min_width = 380,
     .min_height = 320,
     .resizable = false},
    {.kind = DialogKind::settings,
     .name = "settings",
     .page = "dialogs/settings.html",
     .title = "Lirevo (webview) \u2014 Settings",
     .width = 660,
     .height = 560,
     .min_width = 560,
     .min_height = 460},
    {.kind = DialogKind::caption,
     .name = "caption",
     .page = "dialogs/caption_overlay.html",
     .title = "Lirevo \u2014 Now Reading",
     .width = 520,
     .height = 110,
     .min_width = 520,
     .min_height = 110,
     .resizable = false,
     .frameless = true,
     .on_top = true,
     .hidden = true,
     // A read starts in the source application: its keyboard focus (and the selection the
     // reading controller collapses there) stays with it.
     .takes_focus = false,
     .below_toolbar = 130,
     .is_dialog = false},
};

inline constexpr std::size_t DIALOG_COUNT = std::size(DIALOG_TABLE);

// The rows are in the order of the enumerators, so that a kind is its row's index.
inline constexpr bool dialog_table_in_kind_order() {
    for (std::size_t i = 0; i < DIALOG_COUNT; ++i) {
        if (static_cast<std::size_t>(DIALOG_TABLE[i].kind) != i) return false;
    }
    return true;
}
static_assert(dialog_table_in_kind_order(), "one row per DialogKind, in the enumerators' order");

constexpr std::size_t dialog_index(DialogKind kind) { return static_cast<std::size_t>(kind); }
constexpr const DialogSpec& dialog_spec(DialogKind kind) {
    return DIALOG_TABLE[dialog_index(kind)];
}

}  // namespace lirevo
