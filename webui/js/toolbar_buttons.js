/*
 * The toolbar's buttons, in toolbar order. This is the one table of them:
 *   - pages load it with a script tag and read window.LirevoToolbarButtons;
 *   - the build turns it into the C++ table TOOLBAR_BUTTONS (src/base/CMakeLists.txt);
 *   - tools/theme_icons.py draws one icon per entry.
 * Those two read the array below as JSON, so keep each entry on one line with quoted names,
 * no comments inside the array and no comma after the last entry.
 *
 *   id       the button's id; toolbar layouts and hotkey actions use the same ids
 *   caption  the English caption; the program translates it for the page
 *   icon     the file name of the button's image in each theme's folder under Images/
 *   action   the toolbar operation a click calls; null for the buttons that open a popover
 */
(function () {
  "use strict";

  var BUTTONS = [
    { "id": "play", "caption": "Play", "icon": "start-icon.png", "action": "play" },
    { "id": "stop", "caption": "Stop", "icon": "stop-icon.png", "action": "stop" },
    { "id": "pause", "caption": "Pause", "icon": "pause-icon.png", "action": "pause" },
    { "id": "speed", "caption": "Speed", "icon": "speed-icon.png", "action": null },
    { "id": "voice", "caption": "Voice", "icon": "voice-icon.png", "action": null },
    { "id": "dictionary", "caption": "Dictionary", "icon": "dictionary-icon.png", "action": "open_search" },
    { "id": "translate", "caption": "Translate", "icon": "translate-icon.png", "action": "open_translate" },
    { "id": "summarize", "caption": "Summarize", "icon": "summarize-icon.png", "action": "open_summary" },
    { "id": "ocr", "caption": "OCR", "icon": "ocr-icon.png", "action": "open_ocr" },
    { "id": "write", "caption": "Write", "icon": "write-icon.png", "action": "toggle_write_mode" },
    { "id": "settings", "caption": "Settings", "icon": "settings-icon.png", "action": "open_settings" }
  ];

  window.LirevoToolbarButtons = Object.freeze(
    BUTTONS.map(function (button) {
      return Object.freeze(button);
    })
  );
})();
