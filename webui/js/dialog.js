/*
 * What every dialog page shares: the ready call, the theme, the interface texts and the page
 * language, the state patches, and Escape to close. Load after js/bridge.js and js/theme.js.
 *
 *   LirevoDialog.start(onReady, options)
 *       calls `ready` once the document is parsed, applies its `theme`, takes its `texts`,
 *       sets <html lang> from its `language`, fills the marked elements, then calls
 *       onReady(record). options.onState(patch) receives every state patch after its
 *       `theme` and `texts` were applied. options.closeOnEscape (default true): Escape
 *       anywhere calls `close` unless a handler already took the key (preventDefault).
 *       options.preview: the record used when no host is connected (the page opened as a
 *       plain file), so the page can be looked at without the program.
 *   LirevoDialog.text(key, fallback)     the interface text of a key ("" when neither)
 *   LirevoDialog.format(key, values, fallback)
 *                                         the text with {name} filled from values
 *   LirevoDialog.fill(root)              fills, below root (default document):
 *       data-text="key"          textContent
 *       data-text-label="key"    aria-label
 *       data-text-title="key"    title
 *       data-text-placeholder="key"  placeholder
 *   LirevoDialog.call(method, ...args)   lirevo.call: a Promise of the result that rejects
 *                                         when the call fails (an Error with its kind)
 *   LirevoDialog.send(method, ...args)   lirevo.send: a call whose answer nothing waits for
 *   LirevoDialog.callInOrder(method, ...args)   lirevo.callInOrder: for calls that store
 *                                         a value, sent after the previous one's answer;
 *                                         a failure goes no further than the console
 *   LirevoDialog.announce(text)          says a text through the page's polite live region
 *                                         (an element with [data-announce], made if absent)
 *   LirevoDialog.speechButton(button, reading, suffix)
 *       a read-aloud button shows whether its own read plays: while it does, its text and
 *       names are the Stop text ("stop_tooltip"), else "Read aloud" ("read_aloud"), both in
 *       the interface language and kept by later fills (its data-text, data-text-label and
 *       data-text-title name the key in force); an icon button (.icon-btn) shows a stop
 *       square in place of its icon (class is-stop). `suffix` (optional) follows the text in
 *       its name and title, such as ": Original".
 *
 * Labels on the accent: js/theme.js sets --accent_label and --accent_hover_label after each
 * theme (readable on those fills in every theme); css/dialog.css draws .btn-primary with them.
 */
(function () {
  "use strict";

  if (window.LirevoDialog) {
    return;
  }

  var texts = {};
  var LANGUAGE_CODE = /^[a-z]{2,3}(-[A-Za-z0-9]{2,8})?$/;

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function noHost() {
    var err = new Error("the page runs without the program");
    err.kind = "no_host";
    return err;
  }

  function call() {
    if (!window.lirevo || typeof window.lirevo.call !== "function") {
      return Promise.reject(noHost());
    }
    return window.lirevo.call.apply(window.lirevo, arguments);
  }

  function send() {
    if (window.lirevo && typeof window.lirevo.send === "function") {
      window.lirevo.send.apply(window.lirevo, arguments);
    }
  }

  function callInOrder(method) {
    if (!window.lirevo || typeof window.lirevo.callInOrder !== "function") {
      return;
    }
    window.lirevo.callInOrder.apply(window.lirevo, arguments).then(null, function (err) {
      console.warn("[lirevo] call " + method + " failed (" + (err && err.kind) + "):", err && err.message);
    });
  }

  function hasHost() {
    return !!(window.lirevo && window.lirevo.transport);
  }

  function text(key, fallback) {
    var value = texts[key];
    if (typeof value === "string" && value !== "") {
      return value;
    }
    return typeof fallback === "string" ? fallback : "";
  }

  function format(key, values, fallback) {
    return text(key, fallback).replace(/\{([a-z_]+)\}/g, function (whole, name) {
      return values && Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole;
    });
  }

  var BINDINGS = [
    ["data-text", function (node, value) { node.textContent = value; }],
    ["data-text-label", function (node, value) { node.setAttribute("aria-label", value); }],
    ["data-text-title", function (node, value) { node.setAttribute("title", value); }],
    ["data-text-placeholder", function (node, value) { node.setAttribute("placeholder", value); }],
  ];

  function fill(root) {
    var scope = root || document;
    BINDINGS.forEach(function (binding) {
      var nodes = scope.querySelectorAll("[" + binding[0] + "]");
      for (var i = 0; i < nodes.length; i++) {
        var value = text(nodes[i].getAttribute(binding[0]));
        if (value) {
          binding[1](nodes[i], value);
        }
      }
    });
  }

  var SPEECH_KEYS = ["data-text", "data-text-label", "data-text-title"];
  var STOP_GLYPH =
    '<svg class="stop-glyph" viewBox="0 0 24 24" aria-hidden="true" focusable="false">' +
    '<rect x="7" y="7" width="10" height="10" rx="1.5"/></svg>';

  function speechButton(button, reading, suffix) {
    if (!button) {
      return;
    }
    var key = reading ? "stop_tooltip" : "read_aloud";
    var label = text(key, reading ? "Stop" : "Read aloud");
    var name = label + (typeof suffix === "string" ? suffix : "");
    SPEECH_KEYS.forEach(function (attribute) {
      if (button.hasAttribute(attribute)) {
        button.setAttribute(attribute, key);
      }
    });
    if (button.hasAttribute("data-text")) {
      button.textContent = label;
    }
    button.setAttribute("aria-label", name);
    if (button.hasAttribute("title")) {
      button.title = name;
    }
    if (button.classList.contains("icon-btn")) {
      if (!button.querySelector(".stop-glyph")) {
        button.insertAdjacentHTML("beforeend", STOP_GLYPH);
      }
      button.classList.toggle("is-stop", !!reading);
    }
  }

  function setLanguage(code) {
    if (typeof code === "string" && LANGUAGE_CODE.test(code)) {
      document.documentElement.setAttribute("lang", code);
    }
  }

  function takeTexts(record) {
    if (isObject(record.texts)) {
      Object.keys(record.texts).forEach(function (key) {
        if (typeof record.texts[key] === "string") {
          texts[key] = record.texts[key];
        }
      });
    }
  }

  function applyCommon(record) {
    if (!isObject(record)) {
      return;
    }
    if (window.LirevoTheme && isObject(record.theme)) {
      window.LirevoTheme.apply(record.theme);
    }
    takeTexts(record);
    setLanguage(record.language);
    if (isObject(record.texts) || typeof record.language === "string") {
      fill(document);
    }
  }

  var liveRegion = null;

  function announce(message) {
    if (!liveRegion) {
      liveRegion = document.querySelector("[data-announce]");
    }
    if (!liveRegion) {
      liveRegion = document.createElement("div");
      liveRegion.setAttribute("data-announce", "");
      liveRegion.setAttribute("role", "status");
      liveRegion.setAttribute("aria-live", "polite");
      liveRegion.className = "visually-hidden";
      document.body.appendChild(liveRegion);
    }
    /* the same text twice is said twice only when the region changes in between */
    liveRegion.textContent = "";
    setTimeout(function () {
      liveRegion.textContent = typeof message === "string" ? message : "";
    }, 30);
  }

  function start(onReady, options) {
    var opts = options || {};
    window.__lirevo_apply_state = function (patch) {
      if (!isObject(patch)) {
        return;
      }
      try {
        applyCommon(patch);
        if (typeof opts.onState === "function") {
          opts.onState(patch);
        }
      } catch (err) {
        /* one bad patch leaves the page working */
      }
    };

    if (opts.closeOnEscape !== false) {
      document.addEventListener("keydown", function (event) {
        if (event.key === "Escape" && !event.defaultPrevented) {
          event.preventDefault();
          send("close");
        }
      });
    }

    function begin() {
      var ask = hasHost() || !opts.preview ? call("ready") : Promise.resolve(opts.preview);
      // A failed ready builds the page as an empty answer does: from the preview, if any.
      ask.then(null, function () { return null; }).then(function (record) {
        var got = isObject(record) ? record : opts.preview || {};
        applyCommon(got);
        if (typeof onReady === "function") {
          onReady(got);
        }
        document.documentElement.classList.add("is-ready");
      });
    }

    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", begin);
    } else {
      begin();
    }
  }

  window.LirevoDialog = {
    start: start,
    text: text,
    format: format,
    fill: fill,
    call: call,
    send: send,
    callInOrder: callInOrder,
    announce: announce,
    speechButton: speechButton,
  };
})();
