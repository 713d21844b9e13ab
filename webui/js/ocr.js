/*
 * The OCR dialog: recognition language, text from a screen area or an image file (progress
 * shown while it runs), the recognized text with read-aloud and copy, saving the straightened
 * image, and the history of earlier results.
 */
(function () {
  "use strict";

  var D = window.LirevoDialog;
  var busy = false;
  var reading = false; /* this dialog's read plays (the play_pulsing patch) */
  var $ = function (id) { return document.getElementById(id); };

  function setStatus(message, kind) {
    var status = $("status");
    status.textContent = message || "";
    if (kind) {
      status.setAttribute("data-kind", kind);
    } else {
      status.removeAttribute("data-kind");
    }
  }

  function setBusy(on) {
    busy = on;
    $("progress").hidden = !on;
    $("ocr").setAttribute("aria-busy", on ? "true" : "false");
    ["capture", "open", "save", "lang"].forEach(function (id) { $(id).disabled = on; });
  }

  function reflow(text) {
    // Lines of one paragraph joined; a blank line keeps paragraphs apart.
    return text.split(/\n\s*\n/).map(function (part) {
      return part.replace(/\s*\n\s*/g, " ").trim();
    }).join("\n\n");
  }

  function showText(text) {
    $("text").value = $("reflow").checked ? reflow(text) : text;
  }

  function formatAngle(angle) {
    var rounded = Math.round(angle * 10) / 10;
    return String(rounded);
  }

  function showResult(result) {
    if (!result || result.cancelled) {
      setStatus("");
      return;
    }
    if (typeof result.error === "string") {
      setStatus(result.error, "error");
      D.announce(result.error);
      return;
    }
    var text = typeof result.text === "string" ? result.text : "";
    lastText = text;
    showText(text);
    var angle = typeof result.angle === "number" ? result.angle : 0;
    var message = Math.abs(angle) >= 0.05
      ? D.format("straightened_message", { angle: formatAngle(angle) })
      : "";
    setStatus(message);
    if (message) {
      D.announce(message);
    }
    loadHistory();
    $("text").focus();
  }

  var lastText = "";

  function recognize(method) {
    if (busy) {
      return;
    }
    setBusy(true);
    setStatus(D.text("recognizing_text"));
    D.call(method, $("lang").value).then(showResult, function (error) {
      setStatus(D.format(method === "open_file" ? "open_file_error" : "capture_error",
                         { error: String(error && error.message || error) }), "error");
    }).then(function () {
      setBusy(false);
    });
  }

  function save() {
    if (busy) {
      return;
    }
    D.call("save_image").then(null, function () { return null; }).then(function (result) {
      if (!result || result.cancelled) {
        return;
      }
      if (typeof result.error === "string") {
        setStatus(result.error, "error");
        D.announce(result.error);
      } else if (typeof result.saved_to === "string") {
        var message = D.format("saved_to", { path: result.saved_to });
        setStatus(message);
        D.announce(message);
      }
    });
  }

  function copy() {
    var text = $("text").value;
    if (!text) {
      return;
    }
    var done = function () { D.announce(D.text("copy")); };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(done, function () {
        $("text").select();
        document.execCommand("copy");
        done();
      });
    } else {
      $("text").select();
      document.execCommand("copy");
      done();
    }
  }

  function loadHistory() {
    D.call("get_history").then(null, function () { return []; }).then(function (entries) {
      var list = $("history");
      list.textContent = "";
      var items = Array.isArray(entries) ? entries : [];
      items.forEach(function (entry, index) {
        var item = document.createElement("li");
        var button = document.createElement("button");
        button.type = "button";
        button.className = "btn btn-secondary history-entry";
        button.textContent = entry && typeof entry.label === "string" ? entry.label : "";
        button.addEventListener("click", function () {
          D.call("load_history_entry", index).then(function (record) {
            if (record && typeof record.text === "string") {
              lastText = record.text;
              showText(record.text);
              $("text").focus();
            }
          }, function () {
            /* the entry could not be loaded: the text stays */
          });
        });
        item.appendChild(button);
        list.appendChild(item);
      });
      $("history-empty").hidden = items.length > 0;
    });
  }

  function fillLanguages(record) {
    var select = $("lang");
    select.textContent = "";
    var options = Array.isArray(record.language_options) ? record.language_options : [];
    options.forEach(function (option) {
      if (!option || typeof option.code !== "string") {
        return;
      }
      var element = document.createElement("option");
      element.value = option.code;
      element.textContent = typeof option.label === "string" ? option.label : option.code;
      select.appendChild(element);
    });
    select.value = typeof record.lang === "string" ? record.lang : "en";
    if (!select.value && select.options.length) {
      select.value = "en";
    }
  }

  D.start(function (record) {
    fillLanguages(record);
    loadHistory();
    $("capture").addEventListener("click", function () { recognize("capture_screen"); });
    $("open").addEventListener("click", function () { recognize("open_file"); });
    $("save").addEventListener("click", save);
    $("copy").addEventListener("click", copy);
    /* While its read plays the button is Stop, and pressing it stops the read. */
    $("speak").addEventListener("click", function () {
      if (reading) {
        D.send("stop_speaking");
      } else {
        D.send("speak", $("text").value);
      }
    });
    $("close").addEventListener("click", function () { D.send("close"); });
    $("lang").addEventListener("change", function () { D.callInOrder("set_lang", $("lang").value); });
    $("reflow").addEventListener("change", function () { if (lastText) { showText(lastText); } });
    $("capture").focus();
  }, {
    onState: function (patch) {
      if (patch && Object.prototype.hasOwnProperty.call(patch, "play_pulsing")) {
        reading = patch.play_pulsing === true;
        $("speak").setAttribute("aria-pressed", reading ? "true" : "false");
        $("speak").classList.toggle("is-pulsing", reading);
        D.speechButton($("speak"), reading);
      }
    },
    preview: {
      lang: "en",
      language_options: [{ code: "en", label: "English" }],
      texts: {}
    }
  });
})();
