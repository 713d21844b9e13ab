/*
 * Pieces the summary, translation and OCR pages share. Load after js/dialog.js.
 *
 *   LirevoToolPage.copy(text)              puts text on the clipboard; Promise of true/false
 *   LirevoToolPage.readAloud(buttons)      read-aloud buttons and the play_pulsing patch:
 *       buttons = {id: {button, method, text: () => string, part: () => string}}; returns
 *       {pulsing(on), name()} — pressing a button calls its method with its text (the program
 *       starts, or stops whatever is reading); while speech plays, the button pressed last
 *       shows aria-pressed="true", pulses and shows Stop (LirevoDialog.speechButton), and
 *       pressing it then calls stop_speaking; name() names the buttons again (its name is
 *       the text, ": " and part())
 *   LirevoToolPage.history(options)        the "Recent" list of a result history:
 *       options = {toggle, panel, list, empty, onLoad(record)}; the toggle opens and closes
 *       the panel (aria-expanded), each entry is a button; refresh() reloads the list;
 *       isOpen(), close()
 *   LirevoToolPage.setStatus(node, text, kind)   a status line; kind "error" / "busy" / ""
 *   LirevoToolPage.action(options)         the page's one action on the source text:
 *       options = {source, status, button, emptyText, busyText, region, send(text), done(result),
 *       failed(error)};
 *       returns run(): nothing while a run is going; an empty (blank) source shows emptyText and
 *       takes the focus; else the button gets aria-disabled (and the optional region
 *       aria-busy), the status busyText, and send(text)'s answer goes to done (a failed call's
 *       error to failed) once both are taken off again
 *   LirevoToolPage.start(options)          the rest of a text tool page (summary, translation):
 *       options = {source, run(), copy, copyText: () => string, close, history, speech,
 *       marker, nameControls(), prepare(record)}; Ctrl+Enter in the source calls run, the
 *       copy button copies copyText() and announces it, the close button closes the window,
 *       Escape closes an open history; on the ready record prepare (when given), then
 *       nameControls, the record's initial_text into the source and the focus there; the
 *       patches' play_pulsing go to speech, read_highlight to marker, texts to nameControls,
 *       marked_text (the text marked in another application, copied after the page was
 *       ready) into the source while it is still empty: what the user typed stays
 */
(function () {
  "use strict";

  if (window.LirevoToolPage) {
    return;
  }

  var D = window.LirevoDialog;

  function copyByCommand(text) {
    var area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    var focused = document.activeElement;
    document.body.appendChild(area);
    area.select();
    var done = false;
    try {
      done = document.execCommand("copy");
    } catch (err) {
      done = false;
    }
    document.body.removeChild(area);
    if (focused && typeof focused.focus === "function") {
      focused.focus();
    }
    return done;
  }

  function copy(text) {
    var value = typeof text === "string" ? text : "";
    if (!value) {
      return Promise.resolve(false);
    }
    if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
      return navigator.clipboard.writeText(value).then(
        function () { return true; },
        function () { return copyByCommand(value); }
      );
    }
    return Promise.resolve(copyByCommand(value));
  }

  function setStatus(node, text, kind) {
    if (!node) {
      return;
    }
    node.textContent = text || "";
    if (kind) {
      node.setAttribute("data-kind", kind);
    } else {
      node.removeAttribute("data-kind");
    }
  }

  function readAloud(buttons) {
    var last = null;
    var playing = false;

    function show() {
      Object.keys(buttons).forEach(function (id) {
        var entry = buttons[id];
        var on = playing && id === last;
        entry.button.setAttribute("aria-pressed", on ? "true" : "false");
        entry.button.classList.toggle("is-pulsing", on);
        D.speechButton(entry.button, on, entry.part ? ": " + entry.part() : "");
      });
    }

    Object.keys(buttons).forEach(function (id) {
      var entry = buttons[id];
      entry.button.setAttribute("aria-pressed", "false");
      entry.button.addEventListener("click", function () {
        if (playing && id === last) {
          D.send("stop_speaking");
          return;
        }
        if (!playing) {
          last = id;
        }
        D.send(entry.method, entry.text());
      });
    });
    show();

    return {
      pulsing: function (on) {
        playing = on === true;
        show();
      },
      name: show,
    };
  }

  function history(options) {
    var open = false;
    var lang = function () { return document.documentElement.getAttribute("lang") || undefined; };

    function when(at) {
      if (typeof at !== "number" || !isFinite(at)) {
        return "";
      }
      try {
        return new Date(at * 1000).toLocaleString(lang(), { dateStyle: "short", timeStyle: "short" });
      } catch (err) {
        return new Date(at * 1000).toISOString();
      }
    }

    function render(entries) {
      options.list.textContent = "";
      var list = Array.isArray(entries) ? entries : [];
      list.forEach(function (entry, index) {
        if (!entry || typeof entry !== "object") {
          return;
        }
        var item = document.createElement("li");
        var button = document.createElement("button");
        button.type = "button";
        var label = document.createElement("span");
        label.className = "history-label";
        label.textContent = typeof entry.label === "string" ? entry.label : "";
        var time = document.createElement("span");
        time.className = "history-time muted";
        time.textContent = when(entry.at);
        button.appendChild(label);
        button.appendChild(time);
        button.addEventListener("click", function () {
          D.call("load_history_entry", index).then(function (record) {
            if (record && typeof record === "object") {
              options.onLoad(record);
              close();
            }
          }, function () {
            /* the entry could not be loaded: the list stays as it is */
          });
        });
        item.appendChild(button);
        options.list.appendChild(item);
      });
      options.empty.hidden = options.list.children.length > 0;
    }

    function refresh() {
      // A history that cannot be read shows as an empty one.
      return D.call("get_history").then(render, function () { render(null); });
    }

    function setOpen(on) {
      open = on;
      options.panel.hidden = !on;
      options.toggle.setAttribute("aria-expanded", on ? "true" : "false");
    }

    function close() {
      if (open) {
        setOpen(false);
        options.toggle.focus();
      }
    }

    options.toggle.setAttribute("aria-expanded", "false");
    options.toggle.setAttribute("aria-controls", options.panel.id);
    options.toggle.addEventListener("click", function () {
      if (open) {
        close();
        return;
      }
      refresh().then(function () {
        setOpen(true);
        var first = options.list.querySelector("button");
        (first || options.panel).focus();
      });
    });

    return { refresh: refresh, isOpen: function () { return open; }, close: close };
  }

  function action(options) {
    var busy = false;
    return function run() {
      if (busy) {
        return;
      }
      var text = options.source.value;
      if (!text.trim()) {
        setStatus(options.status, options.emptyText(), "");
        options.source.focus();
        return;
      }
      busy = true;
      options.button.setAttribute("aria-disabled", "true");
      if (options.region) {
        options.region.setAttribute("aria-busy", "true");
      }
      setStatus(options.status, options.busyText(), "busy");
      function settled() {
        busy = false;
        options.button.removeAttribute("aria-disabled");
        if (options.region) {
          options.region.removeAttribute("aria-busy");
        }
      }
      options.send(text).then(function (result) {
        settled();
        options.done(result);
      }, function (error) {
        settled();
        options.failed(error);
      });
    };
  }

  function start(options) {
    var source = options.source;
    source.addEventListener("keydown", function (event) {
      if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        options.run();
      }
    });
    options.copy.addEventListener("click", function () {
      copy(options.copyText()).then(function (done) {
        if (done) {
          D.announce(D.text("copy") + " \u2713");
        }
      });
    });
    options.close.addEventListener("click", function () { D.send("close"); });
    document.addEventListener("keydown", function (event) {
      if (event.key === "Escape" && options.history.isOpen()) {
        event.preventDefault();
        options.history.close();
      }
    }, true);

    D.start(
      function (record) {
        if (options.prepare) {
          options.prepare(record);
        }
        options.nameControls();
        if (typeof record.initial_text === "string" && record.initial_text) {
          source.value = record.initial_text;
        }
        source.focus();
      },
      {
        onState: function (patch) {
          if (Object.prototype.hasOwnProperty.call(patch, "play_pulsing")) {
            options.speech.pulsing(patch.play_pulsing);
          }
          if (Object.prototype.hasOwnProperty.call(patch, "read_highlight")) {
            options.marker.apply(patch.read_highlight);
          }
          if (patch.texts) {
            options.nameControls();
          }
          if (typeof patch.marked_text === "string" && !source.value.trim()) {
            source.value = patch.marked_text;
          }
        },
      }
    );
  }

  window.LirevoToolPage = {
    copy: copy,
    readAloud: readAloud,
    history: history,
    setStatus: setStatus,
    action: action,
    start: start,
  };
})();
