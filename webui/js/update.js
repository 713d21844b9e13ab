/*
 * The update notice (dialogs/update.html): the new and the running version, what is new, and
 * three choices: Download (opens the download page; the notice stays), Skip this version
 * (remembered; the notice closes) and Close. Everything it shows comes from the ready record
 * of UpdateApi: its texts, its theme and its language. Escape closes (js/dialog.js).
 */
(function () {
  "use strict";

  var D = window.LirevoDialog;
  var busy = false;

  function byId(id) {
    return document.getElementById(id);
  }

  function versionText(value) {
    return typeof value === "string" ? value : "";
  }

  function showMessage(record) {
    /* the text keeps its line break; white-space: pre-line draws it */
    byId("update-message").textContent = D.format("update_available_text", {
      new: versionText(record.new_version),
      current: versionText(record.current_version),
    });
  }

  function showHighlights(record) {
    var lines = Array.isArray(record.highlights)
      ? record.highlights.filter(function (line) {
          return typeof line === "string" && line.trim() !== "";
        })
      : [];
    var list = byId("highlights");
    list.textContent = "";
    lines.forEach(function (line) {
      var item = document.createElement("li");
      item.textContent = line;
      list.appendChild(item);
    });
    byId("whats-new").hidden = lines.length === 0;
  }

  /* one call at a time: a second press while the first is on its way does nothing */
  function once(method) {
    return function () {
      if (busy) {
        return;
      }
      busy = true;
      var done = function () {
        busy = false;
      };
      D.call(method).then(done, done);
    };
  }

  function wire() {
    byId("download").addEventListener("click", once("download"));
    byId("skip").addEventListener("click", once("skip"));
    byId("close").addEventListener("click", once("close"));
  }

  wire();
  /* the notice's first choice takes the focus, also when the window is activated later */
  if (window.LirevoFocus) {
    window.LirevoFocus.prefer(function () {
      return byId("download");
    });
  }
  D.start(function (record) {
    showMessage(record);
    showHighlights(record);
    if (window.LirevoTheme) {
      window.LirevoTheme.mountAmbient(byId("update"));
    }
    byId("download").focus();
  });
})();
