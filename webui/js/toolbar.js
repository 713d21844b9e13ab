/*
 * Toolbar page: builds the buttons from the ready record, merges state
 * patches, and keeps the native window sized to the content.
 *
 * Keyboard: the buttons are one Tab stop (a roving tabindex: the arrow keys, Home and End
 * move within them); Tab goes on to the grip's neighbours and wraps from the last control to
 * the first, so no stop lands outside the page. The focused grip moves the window with the
 * arrow keys (Shift: farther). Every label comes from the ready record's texts, the page
 * language from its `language`.
 */
(function () {
  "use strict";

  /* The buttons in toolbar order, from js/toolbar_buttons.js. */
  var BUTTONS = window.LirevoToolbarButtons || [];

  var ROSTER = BUTTONS.map(function (entry) {
    return entry.id;
  });

  /* Button id -> method it calls. speed and voice open their popovers. */
  var ACTIONS = {};
  BUTTONS.forEach(function (entry) {
    if (entry.action) {
      ACTIONS[entry.id] = entry.action;
    }
  });

  /* Buttons that look disabled (and do nothing) while playback is locked. */
  var LOCKABLE = { stop: true, pause: true };

  var SPEED_MIN = 80;
  var SPEED_MAX = 400;

  /* Window steps of the grip's arrow keys, in pixels. */
  var MOVE_STEP = 10;
  var MOVE_STEP_FAR = 50;
  var LANGUAGE_CODE = /^[a-z]{2,3}(-[A-Za-z0-9]{2,8})?$/;

  function englishCaptions() {
    var captions = {};
    BUTTONS.forEach(function (entry) {
      captions[entry.id] = entry.caption;
    });
    return captions;
  }

  /* Used only when the page runs without a host (opened as a plain file). */
  var PREVIEW_RECORD = {
    speed: 160,
    volume: 100,
    texts: {
      captions: englishCaptions(),
      tooltips: {
        play: "Play (F8)",
        stop: "Stop",
        pause: "Pause/Resume",
        speed: "Adjust reading speed",
        voice: "Select language & voice",
        dictionary: "Search clipboard text",
        translate: "Translate selected or typed text",
        summarize: "Summarize a long text down to key sentences",
        ocr: "Read text out of a screenshot or image",
        write: "Read while writing mode",
        settings: "Settings",
      },
      reading_speed: "Reading speed",
      wpm: "wpm",
      language: "Language",
      voice: "Voice",
      recently_read: "Recently read",
      nothing_read_yet: "Nothing read yet",
      minimize: "Minimize",
      close: "Close",
      move_toolbar: "Move toolbar with the arrow keys",
      words_per_minute: "{speed} words per minute",
      preview_voice: "Preview",
      stop_preview: "Stop preview",
    },
    language: "en",
    toolbar_layout: null,
  };
  var PREVIEW_STATUS = { text: "Ready - mark text to read", is_error: false };

  var state = {
    started: false, /* the ready record has been handled */
    texts: null,
    layout: null,
    speed: 160,
    volume: 100,
    voiceKey: null,
    voices: null,
    status: { text: "", is_error: false },
    locked: true,
    pulsing: false,
    paused: false,
    writing: false,
    customize: false,
    compact: false,
    animations: true,
    popover: null, /* "speed", "voice" or null: the open popover */
    focusId: null, /* the button that holds the toolbar's Tab stop */
    maxWidth: null, /* CSS px the screen has room for; the buttons wrap to it */
  };

  /* Button id -> id of the popover it opens. */
  var POPOVERS = { speed: "speed-popover", voice: "voice-popover" };

  var el = {};
  var lastSize = null;
  var picker = null;

  /* ---- bridge ---- */

  function hasHost() {
    return !!(window.lirevo && window.lirevo.transport);
  }

  /* A Promise of the result; rejects when the call fails (lirevo.call). */
  function call(method) {
    var lirevo = window.lirevo;
    if (!lirevo || typeof lirevo.call !== "function") {
      var err = new Error("the page runs without the program");
      err.kind = "no_host";
      return Promise.reject(err);
    }
    return lirevo.call.apply(lirevo, arguments);
  }

  function warn(method, err) {
    console.warn("[lirevo] call " + method + " failed (" + (err && err.kind) + "):", err && err.message);
  }

  /* A call whose answer nothing waits for (lirevo.send). */
  function send(method) {
    call.apply(null, arguments).then(null, function (err) {
      warn(method, err);
    });
  }

  /* A call that stores a value: after the previous one of its method (lirevo.callInOrder). */
  function callInOrder(method) {
    var lirevo = window.lirevo;
    if (!lirevo || typeof lirevo.callInOrder !== "function") {
      return;
    }
    lirevo.callInOrder.apply(lirevo, arguments).then(null, function (err) {
      warn(method, err);
    });
  }

  /* ---- helpers ---- */

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function textOf(value) {
    return typeof value === "string" ? value : value == null ? "" : String(value);
  }

  function clampSpeed(value) {
    var n = Math.round(Number(value));
    if (!isFinite(n)) {
      return null;
    }
    return Math.min(SPEED_MAX, Math.max(SPEED_MIN, n));
  }

  function textField(name, fallback) {
    var value = isObject(state.texts) ? textOf(state.texts[name]) : "";
    return value || fallback || "";
  }

  function setLanguage(code) {
    if (typeof code === "string" && LANGUAGE_CODE.test(code)) {
      document.documentElement.setAttribute("lang", code);
    }
  }

  function setLabel(node, text) {
    if (node && text) {
      node.setAttribute("aria-label", text);
      node.title = text;
    }
  }

  function buttonText(group, id) {
    var table = isObject(state.texts) ? state.texts[group] : null;
    return isObject(table) ? textOf(table[id]) : "";
  }

  /* Ids to show, left to right. Unknown and repeated ids are skipped; roster
   * buttons a layout does not mention are shown after the listed ones. */
  function visibleIds() {
    var layout = state.layout;
    if (!Array.isArray(layout) || layout.length === 0) {
      return ROSTER.slice();
    }
    var seen = {};
    var ids = [];
    layout.forEach(function (entry) {
      if (!isObject(entry) || typeof entry.id !== "string") {
        return;
      }
      var id = entry.id;
      if (ROSTER.indexOf(id) < 0 || seen[id]) {
        return;
      }
      seen[id] = true;
      if (!entry.hidden) {
        ids.push(id);
      }
    });
    ROSTER.forEach(function (id) {
      if (!seen[id]) {
        ids.push(id);
      }
    });
    return ids;
  }

  /* ---- rendering ---- */

  function makeButton(id) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = "btn";
    button.setAttribute("data-id", id);

    var icon = document.createElement("img");
    icon.className = "icon";
    icon.alt = "";
    icon.draggable = false;
    icon.setAttribute("data-icon", id);
    icon.src = window.LirevoTheme ? window.LirevoTheme.iconUrl(id) : "";
    button.appendChild(icon);

    var caption = document.createElement("span");
    caption.className = "caption";
    caption.textContent = buttonText("captions", id);
    button.appendChild(caption);
    /* the caption's own words: the drawn text may be upper-cased by the theme */
    if (caption.textContent) {
      button.setAttribute("aria-label", caption.textContent);
    }
    button.tabIndex = -1;

    var tooltip = buttonText("tooltips", id);
    if (tooltip) {
      button.title = tooltip;
    }
    /* no aria-haspopup: WebKitGTK then reports a combo box and drops aria-expanded */
    if (POPOVERS[id]) {
      button.setAttribute("aria-controls", POPOVERS[id]);
      button.setAttribute("aria-expanded", "false");
    }
    return button;
  }

  function renderButtons() {
    var ids = visibleIds();
    var fragment = document.createDocumentFragment();
    ids.forEach(function (id) {
      fragment.appendChild(makeButton(id));
    });
    var hadFocus = el.buttons.contains(document.activeElement);
    el.buttons.textContent = "";
    el.buttons.appendChild(fragment);
    setRoving(state.focusId, hadFocus);

    if (state.popover && ids.indexOf(state.popover) < 0) {
      state.popover = null;
    }
    el.speedLabel.textContent = textField("reading_speed");
    el.speedUnit.textContent = textField("wpm");
    el.popover.setAttribute("aria-label", textField("reading_speed"));
    el.voiceLanguageLabel.textContent = textField("language");
    el.voiceLabel.textContent = textField("voice");
    el.voicePopover.setAttribute("aria-label", buttonText("tooltips", "voice") || "Voice");
    setLabel(el.minimize, textField("minimize", "Minimize"));
    setLabel(el.close, textField("close", "Close"));
    el.grip.setAttribute("aria-label", textField("move_toolbar", "Move toolbar with the arrow keys"));
    picker.setLabels(textField("preview_voice", "Preview"), textField("stop_preview", "Stop preview"));
  }

  /* ---- the toolbar's one Tab stop ---- */

  function toolbarButtons() {
    return Array.prototype.slice.call(el.buttons.querySelectorAll("button[data-id]"));
  }

  /* Gives the Tab stop to the button `id` (the first when it is not shown); focuses it. */
  function setRoving(id, focus) {
    var all = toolbarButtons();
    if (!all.length) {
      state.focusId = null;
      return;
    }
    var target = all.filter(function (node) { return node.getAttribute("data-id") === id; })[0] || all[0];
    all.forEach(function (node) {
      node.tabIndex = node === target ? 0 : -1;
    });
    state.focusId = target.getAttribute("data-id");
    if (focus) {
      target.focus();
    }
  }

  function onButtonsKeyDown(event) {
    var all = toolbarButtons();
    var index = all.indexOf(event.target);
    if (index < 0 || event.altKey || event.ctrlKey || event.metaKey) {
      return;
    }
    var next = null;
    if (event.key === "ArrowRight" || event.key === "ArrowDown") {
      next = (index + 1) % all.length;
    } else if (event.key === "ArrowLeft" || event.key === "ArrowUp") {
      next = (index - 1 + all.length) % all.length;
    } else if (event.key === "Home") {
      next = 0;
    } else if (event.key === "End") {
      next = all.length - 1;
    }
    if (next !== null) {
      event.preventDefault();
      setRoving(all[next].getAttribute("data-id"), true);
    }
  }

  function onButtonsFocus(event) {
    var node = event.target.closest ? event.target.closest("button[data-id]") : null;
    if (node && node.tabIndex !== 0) {
      setRoving(node.getAttribute("data-id"), false);
    }
  }

  function onGripKeyDown(event) {
    var step = event.shiftKey ? MOVE_STEP_FAR : MOVE_STEP;
    var moves = {
      ArrowLeft: [-step, 0],
      ArrowRight: [step, 0],
      ArrowUp: [0, -step],
      ArrowDown: [0, step],
    };
    var move = moves[event.key];
    if (move && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      send("move_by", move[0], move[1]);
    }
  }

  function button(id) {
    return el.buttons.querySelector('button[data-id="' + id + '"]');
  }

  function setClass(node, name, on) {
    if (node) {
      node.classList.toggle(name, !!on);
    }
  }

  function applyFlags() {
    var status = state.status;
    el.statusText.textContent = status.text;
    el.status.title = status.text;
    setClass(el.status, "is-error", status.is_error);
    setClass(el.status, "is-paused", !status.is_error && state.paused);
    setClass(el.status, "is-reading", !status.is_error && !state.paused && !state.locked);

    Object.keys(LOCKABLE).forEach(function (id) {
      var node = button(id);
      if (!node) {
        return;
      }
      if (state.locked) {
        node.setAttribute("aria-disabled", "true");
      } else {
        node.removeAttribute("aria-disabled");
      }
    });

    var play = button("play");
    setClass(play, "is-pulsing", state.pulsing);

    var pause = button("pause");
    setClass(pause, "is-active", state.paused);
    if (pause) {
      pause.setAttribute("aria-pressed", state.paused ? "true" : "false");
      /* A paused read shows the play icon: pressing it resumes. */
      var icon = pause.querySelector("img[data-icon]");
      var wanted = state.paused ? "play" : "pause";
      if (icon && icon.getAttribute("data-icon") !== wanted) {
        icon.setAttribute("data-icon", wanted);
        icon.src = window.LirevoTheme ? window.LirevoTheme.iconUrl(wanted) : "";
      }
    }

    var write = button("write");
    setClass(write, "is-active", state.writing);
    if (write) {
      write.setAttribute("aria-pressed", state.writing ? "true" : "false");
    }

    var voice = button("voice");
    if (voice) {
      if (state.voiceKey) {
        voice.setAttribute("data-voice-key", state.voiceKey);
      } else {
        voice.removeAttribute("data-voice-key");
      }
    }

    setClass(el.toolbar, "customizing", state.customize);
    setClass(el.toolbar, "compact", state.compact);
    setClass(el.toolbar, "no-animations", !state.animations);
    if (state.customize) {
      el.toolbar.setAttribute("data-customize", "true");
    } else {
      el.toolbar.removeAttribute("data-customize");
    }

    applySpeed();
    applyPopover();
  }

  function applySpeed() {
    var speed = clampSpeed(state.speed);
    if (speed === null) {
      speed = 160;
    }
    if (document.activeElement !== el.range || !el.range.matches(":active")) {
      el.range.value = String(speed);
    }
    showRangeValue();
  }

  function showRangeValue() {
    var value = Number(el.range.value);
    el.speedValue.textContent = String(value);
    /* said once, with its unit: "160 words per minute" */
    el.range.setAttribute("aria-valuetext",
      textField("words_per_minute", "{speed} words per minute").replace("{speed}", String(value)));
    var fill = ((value - SPEED_MIN) / (SPEED_MAX - SPEED_MIN)) * 100;
    el.range.style.setProperty("--fill", fill.toFixed(2) + "%");
  }

  function popoverNode(id) {
    return id === "voice" ? el.voicePopover : el.popover;
  }

  function applyPopover() {
    Object.keys(POPOVERS).forEach(function (id) {
      var anchor = button(id);
      var node = popoverNode(id);
      var open = state.popover === id && !!anchor && !state.customize;
      node.hidden = !open;
      if (anchor) {
        anchor.setAttribute("aria-expanded", open ? "true" : "false");
      }
      if (open) {
        /* centred under its button, kept inside the toolbar */
        node.style.marginLeft = "0px";
        var centre = anchor.offsetLeft + anchor.offsetWidth / 2;
        var width = node.offsetWidth;
        var room = Math.max(0, el.buttons.offsetWidth - width);
        var left = Math.round(Math.min(room, Math.max(0, centre - width / 2)));
        node.style.marginLeft = left + "px";
        node.style.setProperty("--arrow-x", Math.round(centre - left) + "px");
      }
    });
  }

  /* ---- window size ---- */

  /* Whole CSS pixels, never less than the content: the box is rounded up and
   * held at that size, so scrollWidth/scrollHeight equal the reported values. */
  function measure() {
    var app = el.app;
    app.style.maxWidth = state.maxWidth ? state.maxWidth + "px" : "";
    app.style.minWidth = "";
    app.style.minHeight = "";
    var rect = app.getBoundingClientRect();
    var width = Math.max(app.scrollWidth, Math.ceil(rect.width - 0.01));
    var height = Math.max(app.scrollHeight, Math.ceil(rect.height - 0.01));
    app.style.minWidth = width + "px";
    app.style.minHeight = height + "px";
    return { width: width, height: height };
  }

  /* Reports the content size when it differs from the last report. Runs
   * synchronously too: a hidden view may not deliver animation frames or
   * resize observations before it is first shown. */
  function reportSize() {
    if (!state.started) {
      return;
    }
    var size = measure();
    if (!size.width || !size.height) {
      return;
    }
    if (lastSize && lastSize.width === size.width && lastSize.height === size.height) {
      return;
    }
    lastSize = size;
    send("resize_to_content", size.width, size.height);
  }

  function watchSize() {
    if (typeof ResizeObserver === "function") {
      new ResizeObserver(reportSize).observe(el.app);
    }
    window.addEventListener("load", reportSize);
    if (document.fonts && document.fonts.ready) {
      document.fonts.ready.then(reportSize, function () {});
    }
  }

  function refresh(rebuild) {
    if (!state.started) {
      return;
    }
    if (rebuild) {
      renderButtons();
    }
    applyFlags();
    reportSize();
  }

  /* ---- theme payload ---- */

  /* Colours, icons, captions and the ambient canvas are js/theme.js's; the toolbar keeps
   * the switches that change its layout. */
  function applyTheme(theme) {
    if (!isObject(theme)) {
      return;
    }
    if (window.LirevoTheme) {
      window.LirevoTheme.apply(theme);
    }
    if (typeof theme.toolbar_compact === "boolean") {
      state.compact = theme.toolbar_compact;
    }
    if (typeof theme.animations_enabled === "boolean") {
      state.animations = theme.animations_enabled;
    }
  }

  /* ---- state patches ---- */

  var PATCHERS = {
    max_width: function (value) {
      state.maxWidth = typeof value === "number" && value > 0 ? Math.floor(value) : null;
    },
    status: function (value) {
      if (typeof value === "string") {
        state.status = { text: value, is_error: false };
      } else if (isObject(value)) {
        state.status = { text: textOf(value.text), is_error: value.is_error === true };
      }
    },
    playback: function (value) {
      if (isObject(value) && "locked" in value) {
        state.locked = !!value.locked;
      }
    },
    play_pulsing: function (value) {
      state.pulsing = !!value;
    },
    is_paused: function (value) {
      state.paused = !!value;
    },
    read_while_writing: function (value) {
      state.writing = !!value;
    },
    texts: function (value) {
      if (isObject(value)) {
        state.texts = value;
        return true;
      }
    },
    toolbar_layout: function (value) {
      if (value === null || Array.isArray(value)) {
        state.layout = value;
        return true;
      }
    },
    speed: function (value) {
      var speed = clampSpeed(value);
      if (speed !== null && typeof value === "number") {
        state.speed = speed;
      }
    },
    voice_key: function (value) {
      state.voiceKey = typeof value === "string" && value ? value : null;
      picker.select(state.voiceKey);
    },
    voice_preview: function (value) {
      picker.previewing(value);
    },
    language: function (value) {
      setLanguage(value);
    },
    customize_mode: function (value) {
      state.customize = !!value;
      if (state.customize) {
        state.popover = null;
      }
    },
    theme: function (value) {
      applyTheme(value);
    },
  };

  function applyState(patch) {
    if (typeof patch === "string") {
      try {
        patch = JSON.parse(patch);
      } catch (err) {
        return;
      }
    }
    if (!isObject(patch)) {
      return;
    }
    var rebuild = false;
    Object.keys(patch).forEach(function (key) {
      if (!Object.prototype.hasOwnProperty.call(PATCHERS, key)) {
        return;
      }
      try {
        if (PATCHERS[key](patch[key]) === true) {
          rebuild = true;
        }
      } catch (err) {
        /* a bad value for one key leaves the others applied */
      }
    });
    try {
      refresh(rebuild);
    } catch (err) {
      /* keep the page alive */
    }
  }

  window.__lirevo_apply_state = applyState;

  /* ---- ready record ---- */

  function applyReady(record) {
    if (isObject(record)) {
      if (typeof record.speed === "number") {
        state.speed = clampSpeed(record.speed);
      }
      if (typeof record.volume === "number") {
        state.volume = record.volume;
      }
      if (isObject(record.texts)) {
        state.texts = record.texts;
      }
      if (record.toolbar_layout === null || Array.isArray(record.toolbar_layout)) {
        state.layout = record.toolbar_layout;
      }
      setLanguage(record.language);
    }
    state.started = true;
    refresh(true);
    setTimeout(reportSize, 0);
  }

  function loadVoices() {
    call("load_voices").then(function (result) {
      if (!isObject(result)) {
        return;
      }
      state.voices = result;
      if (!state.voiceKey && typeof result.selected_key === "string" && result.selected_key) {
        state.voiceKey = result.selected_key;
      }
      picker.setCatalogue(result, state.voiceKey);
      refresh(false);
    }, function (err) {
      /* no catalogue: the picker stays as it is */
      warn("load_voices", err);
    });
  }

  /* ---- events ---- */

  function onButtonClick(event) {
    var node = event.target.closest ? event.target.closest("button[data-id]") : null;
    if (!node || !el.buttons.contains(node)) {
      return;
    }
    var id = node.getAttribute("data-id");
    if (state.customize) {
      return;
    }
    if (LOCKABLE[id] && state.locked) {
      return;
    }
    setRoving(id, false);
    if (POPOVERS[id]) {
      togglePopover(state.popover === id ? null : id);
      return;
    }
    var method = ACTIONS[id];
    if (method) {
      send(method);
    }
  }

  /* Opens the popover of a button ("speed", "voice"), or closes it (null). */
  function togglePopover(id) {
    if (state.popover === id) {
      return;
    }
    state.popover = id;
    refresh(false);
    var node = id ? popoverNode(id) : null;
    if (node && !node.hidden) {
      try {
        (id === "voice" ? el.voiceLanguage : el.range).focus({ preventScroll: true });
      } catch (err) {
        /* focus is a nicety */
      }
    }
  }

  function onDocumentMouseDown(event) {
    if (!state.popover) {
      return;
    }
    var anchor = button(state.popover);
    if (popoverNode(state.popover).contains(event.target) ||
        (anchor && anchor.contains(event.target))) {
      return;
    }
    togglePopover(null);
  }

  function onKeyDown(event) {
    if (event.key === "Escape" && state.popover) {
      var anchor = button(state.popover);
      togglePopover(null);
      if (anchor) {
        anchor.focus();
      }
    }
  }

  function onRangeChange() {
    var speed = clampSpeed(el.range.value);
    showRangeValue();
    if (speed === null || speed === state.speed) {
      return;
    }
    state.speed = speed;
    callInOrder("set_speed", speed);
  }

  function bindEvents() {
    el.buttons.addEventListener("click", onButtonClick);
    el.buttons.addEventListener("keydown", onButtonsKeyDown);
    el.buttons.addEventListener("focusin", onButtonsFocus);
    el.grip.addEventListener("keydown", onGripKeyDown);
    el.range.addEventListener("input", showRangeValue);
    el.range.addEventListener("change", onRangeChange);
    document.addEventListener("mousedown", onDocumentMouseDown);
    document.addEventListener("keydown", onKeyDown);
    el.minimize.addEventListener("click", function () {
      send("minimize");
    });
    el.close.addEventListener("click", function () {
      send("close_app");
    });
  }

  function start() {
    el.app = document.getElementById("app");
    el.toolbar = document.getElementById("toolbar");
    el.grip = document.getElementById("grip");
    el.buttons = document.getElementById("buttons");
    el.status = document.getElementById("status");
    el.statusText = document.getElementById("status-text");
    el.popover = document.getElementById("speed-popover");
    el.range = document.getElementById("speed-range");
    el.speedValue = document.getElementById("speed-value");
    el.speedLabel = document.getElementById("speed-label");
    el.speedUnit = document.getElementById("speed-unit");
    el.voicePopover = document.getElementById("voice-popover");
    el.voiceLanguage = document.getElementById("voice-language");
    el.voiceLanguageLabel = document.getElementById("voice-language-label");
    el.voiceSelect = document.getElementById("voice-select");
    el.voiceLabel = document.getElementById("voice-select-label");
    el.voicePreview = document.getElementById("voice-preview");
    picker = window.LirevoVoicePicker.create({
      language: el.voiceLanguage,
      voice: el.voiceSelect,
      preview: el.voicePreview,
      choose: function (key) {
        state.voiceKey = key;
        callInOrder("set_voice", key);
        refresh(false);
      },
      listen: function (key) {
        send("preview_voice", key);
      },
      stop: function () {
        send("stop_preview");
      },
      changed: function () {
        refresh(false);
      },
    });
    el.minimize = document.querySelector('[data-control="minimize"]');
    el.close = document.querySelector('[data-control="close"]');

    el.range.min = String(SPEED_MIN);
    el.range.max = String(SPEED_MAX);

    bindEvents();
    watchSize();
    if (window.LirevoTheme) {
      window.LirevoTheme.mountAmbient(el.toolbar);
    }

    if (!hasHost()) {
      state.status = PREVIEW_STATUS;
      applyReady(PREVIEW_RECORD);
      return;
    }
    /* a failed ready builds the toolbar from its defaults, as an empty answer does */
    call("ready").then(null, function (err) {
      warn("ready", err);
      return null;
    }).then(function (record) {
      applyReady(record);
      loadVoices();
    });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
