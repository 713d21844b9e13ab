/*
 * The settings window (dialogs/settings.html): a list of categories and one panel each. Every
 * control calls one operation of SettingsApi; the page is built from its ready record and
 * rebuilt from the record that apply_theme and set_accent answer with.
 *
 *   categories   the list is a vertical tab list: arrows, Home and End move and choose, the
 *                choice is remembered through set_active_settings_category (the window manager
 *                keeps only the six it knows; "backup" is not remembered)
 *   theme        the gallery: stand-alone theme cards and collection cards; a collection card
 *                opens its themes (collection_themes), Back returns; a theme card applies the
 *                theme (every window repaints); arrows move between cards. The detail panel
 *                shows the active theme's description, the light/dark switch and the accents.
 *   hotkeys      one row per action: its combination, Record (capture_hotkey; "esc" cancels)
 *                and Clear; a refused combination shows the refusal text
 *   language     set_app_language answers with the new texts: the page relabels in place
 */
(function () {
  "use strict";

  var D = window.LirevoDialog;
  var record = {};
  var category = null;
  var openCollection = null;
  var recording = false;

  var CATEGORIES = ["general", "theme", "hotkeys", "session", "support", "toolbar", "backup"];
  /* action -> where its row's label comes from */
  var HOTKEY_ROWS = [
    ["play_stop", "text", "play_stop"],
    ["pause", "caption", "pause"],
    ["dictionary", "caption", "dictionary"],
    ["translate", "caption", "translate"],
    ["summarize", "caption", "summarize"],
    ["ocr", "caption", "ocr"],
    ["write", "caption", "write"],
    ["settings", "caption", "settings"],
    ["toggle_toolbar", "text", "toggle_toolbar_label"],
    ["next_profile", "text", "next_profile_hotkey_label"],
  ];
  var SWITCHES = [
    ["always-on-top", "always_on_top", "set_always_on_top"],
    ["animations", "animations_enabled", "set_animations_enabled"],
    ["toolbar-compact", "toolbar_compact", "set_toolbar_compact"],
    ["exclusive-hotkeys", "exclusive_hotkeys", "set_exclusive_hotkeys"],
    ["show-captions", "show_captions", "set_show_captions"],
    ["highlight-source", "highlight_in_source_app", "set_highlight_in_source_app"],
    ["highlight-line", "highlight_show_line", "set_highlight_show_line"],
    ["highlight-chip", "highlight_show_chip", "set_highlight_show_chip"],
    ["dyslexia-font", "dyslexia_font", "set_dyslexia_font"],
    ["bionic-reading", "bionic_reading", "set_bionic_reading"],
  ];

  function byId(id) {
    return document.getElementById(id);
  }

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function textOf(value) {
    return typeof value === "string" ? value : "";
  }

  function numberOf(value) {
    return typeof value === "number" && isFinite(value) ? value : 0;
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (typeof text === "string") {
      node.textContent = text;
    }
    return node;
  }

  function setStatus(id, message, kind) {
    var node = byId(id);
    node.textContent = message || "";
    if (kind) {
      node.setAttribute("data-kind", kind);
    } else {
      node.removeAttribute("data-kind");
    }
  }

  /* ---- categories ---- */

  function tabs() {
    return Array.prototype.slice.call(document.querySelectorAll("#categories [role=tab]"));
  }

  function showCategory(name, remember) {
    if (CATEGORIES.indexOf(name) < 0) {
      name = "toolbar";
    }
    category = name;
    tabs().forEach(function (tab) {
      var selected = tab.getAttribute("data-category") === name;
      tab.setAttribute("aria-selected", selected ? "true" : "false");
      tab.tabIndex = selected ? 0 : -1;
      byId(tab.getAttribute("aria-controls")).hidden = !selected;
    });
    if (remember) {
      D.callInOrder("set_active_settings_category", name);
    }
  }

  function wireCategories() {
    var list = byId("categories");
    list.addEventListener("click", function (event) {
      var tab = event.target.closest("[role=tab]");
      if (tab) {
        showCategory(tab.getAttribute("data-category"), true);
      }
    });
    list.addEventListener("keydown", function (event) {
      var all = tabs();
      var at = all.indexOf(document.activeElement);
      if (at < 0) {
        return;
      }
      var next = null;
      if (event.key === "ArrowDown" || event.key === "ArrowRight") {
        next = all[(at + 1) % all.length];
      } else if (event.key === "ArrowUp" || event.key === "ArrowLeft") {
        next = all[(at - 1 + all.length) % all.length];
      } else if (event.key === "Home") {
        next = all[0];
      } else if (event.key === "End") {
        next = all[all.length - 1];
      }
      if (next) {
        event.preventDefault();
        next.focus();
        showCategory(next.getAttribute("data-category"), true);
      }
    });
  }

  /* ---- general ---- */

  function renderLanguages() {
    var select = byId("app-language");
    select.textContent = "";
    (Array.isArray(record.language_options) ? record.language_options : []).forEach(function (option) {
      if (!isObject(option)) {
        return;
      }
      var node = el("option", "", textOf(option.label));
      node.value = textOf(option.code);
      /* each language's name is in that language */
      node.lang = textOf(option.code);
      select.appendChild(node);
    });
    select.value = textOf(record.app_language);
  }

  function renderSwitches() {
    SWITCHES.forEach(function (entry) {
      byId(entry[0]).checked = record[entry[1]] === true;
    });
    byId("start-with-system").checked = record.start_with_windows === true;
    var key = textOf(record.start_label_key) || "start_with_system";
    var label = byId("start-with-system-label");
    label.setAttribute("data-text", key);
    label.textContent = D.text(key, label.textContent);
    byId("chip-size").value = textOf(record.highlight_chip_size) || "medium";
    ["translate", "summarize", "ocr"].forEach(function (feature) {
      byId("auto-save-" + feature).checked = record["auto_save_" + feature] === true;
    });
  }

  function wireGeneral() {
    SWITCHES.forEach(function (entry) {
      byId(entry[0]).addEventListener("change", function (event) {
        D.callInOrder(entry[2], event.target.checked);
      });
    });
    byId("start-with-system").addEventListener("change", function (event) {
      var box = event.target;
      var wanted = box.checked;
      D.call("set_start_with_windows", wanted).then(
        function (done) {
          if (done !== true) {
            box.checked = !wanted;
          }
        },
        function () {
          box.checked = !wanted;
        }
      );
    });
    byId("chip-size").addEventListener("change", function (event) {
      D.callInOrder("set_highlight_chip_size", event.target.value);
    });
    ["translate", "summarize", "ocr"].forEach(function (feature) {
      byId("auto-save-" + feature).addEventListener("change", function (event) {
        D.callInOrder("set_auto_save", feature, event.target.checked);
      });
    });
    byId("app-language").addEventListener("change", function (event) {
      var code = event.target.value;
      D.call("set_app_language", code).then(function (answer) {
        if (!isObject(answer)) {
          return;
        }
        record.app_language = answer.app_language;
        record.language = answer.app_language;
        record.texts = answer.texts;
        record.action_captions = answer.action_captions;
        relabel(answer);
      });
    });
  }

  /* the page in the new language, in place: the same category, the same focus */
  function relabel(answer) {
    var focused = document.activeElement && document.activeElement.id;
    window.__lirevo_apply_state({ texts: answer.texts, language: answer.app_language });
    if (typeof answer.app_language === "string" && /^[a-z]{2,3}$/.test(answer.app_language)) {
      document.documentElement.lang = answer.app_language;
    }
    renderAll();
    if (focused && byId(focused)) {
      byId(focused).focus();
    }
  }

  /* ---- theme gallery ---- */

  function swatchOf(colours) {
    var strip = el("span", "swatch");
    strip.setAttribute("aria-hidden", "true");
    colours.forEach(function (colour) {
      var chip = el("span", "swatch-chip");
      if (/^#[0-9A-Fa-f]{6}$/.test(textOf(colour))) {
        chip.style.background = colour;
      }
      strip.appendChild(chip);
    });
    return strip;
  }

  function themeCard(card) {
    var button = el("button", "gallery-card theme-card");
    button.type = "button";
    button.setAttribute("data-theme", textOf(card.id));
    button.setAttribute("aria-label", textOf(card.name));
    button.setAttribute("aria-pressed", card.is_active === true ? "true" : "false");
    var swatch = isObject(card.swatch) ? card.swatch : {};
    /* the card is drawn in the theme's own colours, with its ambient kind named by a mark */
    var preview = el("span", "card-preview");
    preview.setAttribute("aria-hidden", "true");
    if (/^#[0-9A-Fa-f]{6}$/.test(textOf(swatch.bg))) {
      preview.style.background = swatch.bg;
    }
    var panel = el("span", "card-panel");
    if (/^#[0-9A-Fa-f]{6}$/.test(textOf(swatch.panel))) {
      panel.style.background = swatch.panel;
    }
    var heading = el("span", "card-heading", "Aa");
    if (/^#[0-9A-Fa-f]{6}$/.test(textOf(swatch.text_heading))) {
      heading.style.color = swatch.text_heading;
    }
    var accent = el("span", "card-accent");
    if (/^#[0-9A-Fa-f]{6}$/.test(textOf(swatch.accent))) {
      accent.style.background = swatch.accent;
    }
    panel.appendChild(heading);
    panel.appendChild(accent);
    preview.appendChild(panel);
    preview.appendChild(el("span", "ambient-mark ambient-" + textOf(card.ambient_fx).replace(/[^a-z_]/g, "")));
    button.appendChild(preview);
    button.appendChild(el("span", "card-kicker", textOf(card.kicker)));
    button.appendChild(el("span", "card-name", textOf(card.name)));
    button.addEventListener("click", function () {
      D.call("apply_theme", textOf(card.id)).then(takeRecord);
    });
    return button;
  }

  function collectionCard(card) {
    var button = el("button", "gallery-card collection-card");
    button.type = "button";
    button.setAttribute("data-scope", textOf(card.scope));
    button.setAttribute("aria-label", textOf(card.name) + " (" + D.text("collection_default", textOf(card.kicker)) + ")");
    if (card.is_active === true) {
      button.classList.add("is-active");
    }
    var preview = el("span", "card-preview");
    preview.setAttribute("aria-hidden", "true");
    preview.appendChild(swatchOf(Array.isArray(card.swatches) ? card.swatches : []));
    button.appendChild(preview);
    button.appendChild(el("span", "card-kicker", D.text("collection_default", textOf(card.kicker))));
    button.appendChild(el("span", "card-name", textOf(card.name)));
    button.addEventListener("click", function () {
      showCollection(textOf(card.scope), true);
    });
    return button;
  }

  function showCollection(scope, focusFirst) {
    D.call("collection_themes", scope).then(function (answer) {
      if (!isObject(answer)) {
        return;
      }
      openCollection = scope;
      var gallery = byId("gallery");
      gallery.textContent = "";
      (Array.isArray(answer.themes) ? answer.themes : []).forEach(function (card) {
        if (isObject(card)) {
          gallery.appendChild(themeCard(card));
        }
      });
      byId("gallery-heading").textContent = textOf(answer.name);
      byId("gallery-back").hidden = false;
      if (focusFirst && gallery.firstChild) {
        gallery.firstChild.focus();
      }
    });
  }

  function showAllThemes() {
    openCollection = null;
    var gallery = byId("gallery");
    gallery.textContent = "";
    (Array.isArray(record.standalone_themes) ? record.standalone_themes : []).forEach(function (card) {
      if (isObject(card)) {
        gallery.appendChild(themeCard(card));
      }
    });
    (Array.isArray(record.collections) ? record.collections : []).forEach(function (card) {
      if (isObject(card)) {
        gallery.appendChild(collectionCard(card));
      }
    });
    byId("gallery-heading").textContent = D.text("theme_section", "Theme");
    byId("gallery-back").hidden = true;
  }

  function activeName() {
    var id = textOf(record.active_theme_id);
    var name = id;
    var find = function (cards) {
      (Array.isArray(cards) ? cards : []).forEach(function (card) {
        if (isObject(card) && card.id === id) {
          name = textOf(card.name);
        }
      });
    };
    find(record.standalone_themes);
    return name;
  }

  function renderDetail() {
    var detail = isObject(record.active_detail) ? record.active_detail : {};
    byId("detail-name").textContent = activeName();
    byId("detail-description").textContent = textOf(detail.description);
    byId("light-mode-row").hidden = detail.supports_light_dark !== true;
    byId("light-mode").checked = detail.is_light === true;
    var presets = byId("accent-presets");
    presets.textContent = "";
    var pickable = detail.customizable_accent === true && Array.isArray(detail.accent_presets);
    byId("accent-row").hidden = !pickable;
    if (pickable) {
      var current = textOf(detail.current_accent).toUpperCase();
      detail.accent_presets.forEach(function (colour) {
        colour = textOf(colour);
        if (!/^#[0-9A-Fa-f]{6}$/.test(colour)) {
          return;
        }
        var button = el("button", "accent-preset");
        button.type = "button";
        button.style.background = colour;
        button.setAttribute("data-accent", colour.toUpperCase());
        button.setAttribute("aria-label", D.text("accent_color", "Accent color") + " " + colour.toUpperCase());
        button.setAttribute("aria-pressed", colour.toUpperCase() === current ? "true" : "false");
        button.addEventListener("click", function () {
          D.call("set_accent", colour).then(takeRecord);
        });
        presets.appendChild(button);
      });
    }
  }

  function renderGallery() {
    if (openCollection) {
      showCollection(openCollection, false);
    } else {
      showAllThemes();
    }
    renderDetail();
  }

  function wireGallery() {
    byId("gallery-back").addEventListener("click", function () {
      showAllThemes();
      var first = byId("gallery").firstChild;
      if (first) {
        first.focus();
      }
    });
    byId("gallery").addEventListener("keydown", function (event) {
      var cards = Array.prototype.slice.call(byId("gallery").children);
      var at = cards.indexOf(document.activeElement);
      if (at < 0) {
        return;
      }
      var step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
      if (step) {
        event.preventDefault();
        cards[(at + step + cards.length) % cards.length].focus();
      } else if (event.key === "Escape" && openCollection) {
        /* Escape leaves an open collection before it closes the window */
        event.preventDefault();
        byId("gallery-back").click();
      }
    });
    byId("light-mode").addEventListener("change", function (event) {
      D.call("apply_theme", textOf(record.active_theme_id), event.target.checked ? "light" : "dark").then(takeRecord);
    });
    byId("open-theme-mixer").addEventListener("click", function () {
      D.send("open_theme_mixer");
    });
  }

  function takeRecord(answer) {
    if (!isObject(answer)) {
      return;
    }
    var focused = document.activeElement;
    var theme = focused && focused.getAttribute && focused.getAttribute("data-theme");
    var accent = focused && focused.getAttribute && focused.getAttribute("data-accent");
    var focusedId = focused && focused.id;
    record = answer;
    renderAll();
    /* the focus stays on what was clicked, now redrawn */
    var again = theme
      ? document.querySelector('#gallery [data-theme="' + theme + '"]')
      : accent
      ? document.querySelector('#accent-presets [data-accent="' + accent + '"]')
      : focusedId && byId(focusedId);
    if (again) {
      again.focus();
    }
  }

  /* ---- hotkeys ---- */

  function hotkeyLabel(row) {
    var captions = isObject(record.action_captions) ? record.action_captions : {};
    return row[1] === "caption" ? textOf(captions[row[2]]) || row[0] : D.text(row[2], row[0]);
  }

  function renderHotkeys() {
    var list = byId("hotkey-rows");
    list.textContent = "";
    var table = isObject(record.hotkeys) ? record.hotkeys : {};
    HOTKEY_ROWS.forEach(function (row) {
      var action = row[0];
      var item = el("div", "hotkey-row row");
      item.setAttribute("role", "listitem");
      item.setAttribute("data-action", action);
      var label = el("span", "hotkey-label grow", hotkeyLabel(row));
      label.id = "hotkey-label-" + action;
      var combo = el("kbd", "hotkey-combo", textOf(table[action]).toUpperCase());
      combo.id = "hotkey-combo-" + action;
      var record_ = el("button", "btn btn-secondary hotkey-record", D.text("record_hotkey", "Record"));
      record_.type = "button";
      record_.id = "hotkey-record-" + action;
      record_.setAttribute("aria-describedby", label.id + " " + combo.id);
      var clear = el("button", "btn btn-secondary hotkey-clear", D.text("clear_hotkey", "Clear"));
      clear.type = "button";
      clear.id = "hotkey-clear-" + action;
      clear.setAttribute("aria-describedby", label.id + " " + combo.id);
      record_.addEventListener("click", function () {
        captureFor(action, combo, record_);
      });
      clear.addEventListener("click", function () {
        bind(action, null, combo);
      });
      item.appendChild(label);
      item.appendChild(combo);
      item.appendChild(record_);
      item.appendChild(clear);
      list.appendChild(item);
    });
  }

  function bind(action, combination, combo) {
    D.call("set_action_hotkey", action, combination).then(function (done) {
      if (done === true) {
        if (!isObject(record.hotkeys)) {
          record.hotkeys = {};
        }
        record.hotkeys[action] = combination || "";
        combo.textContent = (combination || "").toUpperCase();
        setStatus("hotkey-status", "");
      } else {
        setStatus("hotkey-status", D.text("hotkey_taken", "That combination is already in use"), "error");
      }
    });
  }

  function captureFor(action, combo, button) {
    if (recording) {
      return;
    }
    recording = true;
    var before = combo.textContent;
    combo.textContent = D.text("press_keys_hint", "Press keys…");
    button.disabled = true;
    var done = function () {
      recording = false;
      button.disabled = false;
    };
    D.call("capture_hotkey").then(
      function (captured) {
        done();
        if (typeof captured !== "string" || captured === "" || captured === "esc") {
          combo.textContent = before;
          button.focus();
          return;
        }
        combo.textContent = before;
        bind(action, captured, combo);
        button.focus();
      },
      function () {
        done();
        combo.textContent = before;
      }
    );
  }

  /* ---- session and statistics ---- */

  function listInto(id, lines) {
    var list = byId(id);
    list.textContent = "";
    lines.forEach(function (line) {
      list.appendChild(el("li", "", line));
    });
  }

  function renderSession() {
    var s = isObject(record.session_stats) ? record.session_stats : {};
    var lines = [];
    var any = numberOf(s.words_read) + numberOf(s.words_summarized) + numberOf(s.words_translated) + numberOf(s.ocr_extracts) > 0;
    if (!any && !(Array.isArray(s.flow) && s.flow.length)) {
      lines.push(D.text("session_none_yet", "Nothing tracked yet this session."));
    } else {
      lines.push(D.format("session_words_read", { words: numberOf(s.words_read) }));
      lines.push(D.format("session_words_summarized", { words: numberOf(s.words_summarized) }));
      lines.push(D.format("session_words_translated", { words: numberOf(s.words_translated) }));
      lines.push(D.format("session_ocr_extracts", { count: numberOf(s.ocr_extracts) }));
      if (textOf(s.most_used_feature)) {
        lines.push(D.format("session_most_used_feature", { feature: textOf(s.most_used_feature) }));
      }
      if (textOf(s.most_used_profile)) {
        lines.push(D.format("session_most_used_profile", { profile: textOf(s.most_used_profile) }));
      }
      if (Array.isArray(s.flow) && s.flow.length) {
        lines.push(D.format("session_flow", { flow: s.flow.map(textOf).join(" \u2192 ") }));
      }
    }
    lines.push(D.format("session_minutes_active", { minutes: numberOf(s.minutes_active) }));
    if (textOf(s.theme_name)) {
      lines.push(D.format("session_theme", { theme: textOf(s.theme_name) }));
    }
    listInto("session-stats", lines);

    var r = isObject(record.reading_stats) ? record.reading_stats : {};
    var reading = [];
    if (numberOf(r.total_words) <= 0) {
      reading.push(D.text("reading_stats_none", "Nothing read yet - hit Play to get started."));
    } else {
      reading.push(D.format("reading_stats_week", { words: numberOf(r.week_words), minutes: numberOf(r.week_minutes) }));
      reading.push(D.format("reading_stats_total", { words: numberOf(r.total_words), minutes: numberOf(r.total_minutes) }));
      if (numberOf(r.streak_days) > 1) {
        reading.push(D.format("reading_stats_streak", { days: numberOf(r.streak_days) }));
      }
    }
    listInto("reading-stats", reading);
    var goal = numberOf(r.daily_word_goal);
    var field = byId("daily-goal");
    if (document.activeElement !== field) {
      field.value = goal > 0 ? String(goal) : "";
    }
    byId("goal-progress").textContent =
      goal > 0 ? D.format("daily_goal_progress", { words: numberOf(r.today_words), goal: goal }) : "";
  }

  function wireSession() {
    byId("daily-goal").addEventListener("change", function (event) {
      var value = event.target.value.trim();
      var goal = value === "" ? 0 : value;
      D.callInOrder("set_daily_word_goal", goal);
      var parsed = Math.max(0, Math.trunc(Number(goal)));
      if (isFinite(parsed)) {
        if (!isObject(record.reading_stats)) {
          record.reading_stats = {};
        }
        record.reading_stats.daily_word_goal = parsed;
        renderSession();
      }
    });
  }

  /* ---- support ---- */

  function renderSupport() {
    var links = isObject(record.support_links) ? record.support_links : {};
    ["website", "donate", "community"].forEach(function (name) {
      byId("link-" + name).hidden = typeof links[name] !== "string" || links[name] === "";
    });
    byId("community-hint").hidden = byId("link-community").hidden;
  }

  function wireSupport() {
    ["website", "donate", "community"].forEach(function (name) {
      byId("link-" + name).addEventListener("click", function () {
        var links = isObject(record.support_links) ? record.support_links : {};
        if (typeof links[name] === "string") {
          D.send("open_url", links[name]);
        }
      });
    });
  }

  /* ---- toolbar and backup ---- */

  function wireToolbarAndBackup() {
    byId("customize-toolbar").addEventListener("click", function () {
      D.send("open_toolbar_customize");
    });
    var busy = false;
    function backup(method, successKey) {
      if (busy) {
        return;
      }
      busy = true;
      setStatus("backup-status", "");
      D.call(method).then(
        function (answer) {
          busy = false;
          if (!isObject(answer) || answer.cancelled === true) {
            return;
          }
          if (typeof answer.error === "string") {
            setStatus("backup-status", D.format("settings_import_error", { error: answer.error }), "error");
          } else {
            setStatus("backup-status", D.text(successKey));
          }
        },
        function () {
          busy = false;
        }
      );
    }
    byId("export-settings").addEventListener("click", function () {
      backup("export_settings", "settings_exported");
    });
    byId("import-settings").addEventListener("click", function () {
      backup("import_settings", "settings_imported");
    });
    byId("close").addEventListener("click", function () {
      D.send("close");
    });
  }

  function renderAll() {
    renderLanguages();
    renderSwitches();
    renderGallery();
    renderHotkeys();
    renderSession();
    renderSupport();
  }

  /* while a combination is being recorded, Escape belongs to the recording */
  document.addEventListener(
    "keydown",
    function (event) {
      if (event.key === "Escape" && recording) {
        event.preventDefault();
      }
    },
    true
  );

  wireCategories();
  wireGeneral();
  wireGallery();
  wireSession();
  wireSupport();
  wireToolbarAndBackup();

  D.start(
    function (ready) {
      record = isObject(ready) ? ready : {};
      renderAll();
      showCategory(textOf(record.active_category), false);
      if (window.LirevoTheme && window.LirevoTheme.mountAmbient) {
        window.LirevoTheme.mountAmbient(byId("settings"));
      }
      var selected = document.querySelector('#categories [aria-selected="true"]');
      if (selected) {
        selected.focus();
      }
    },
    {
      onState: function (patch) {
        if (isObject(patch.session_stats)) {
          record.session_stats = patch.session_stats;
          renderSession();
        }
      },
    }
  );
})();
