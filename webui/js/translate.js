/*
 * The translation dialog: source language (or automatic detection) and target language,
 * remembered as they change; the text typed or pasted; its translation (read aloud with the
 * spoken word marked); swap, copy, and the recent translations. Ctrl+Enter in the text
 * translates. A failed translation shows why: no connection, an error of the service, or the
 * plain translation error.
 */
(function () {
  "use strict";

  var D = window.LirevoDialog;
  var T = window.LirevoToolPage;

  function $(id) {
    return document.getElementById(id);
  }

  var source = $("source");
  var sourceLang = $("source-lang");
  var targetLang = $("target-lang");
  var status = $("status");
  var translation = $("translation");
  var marker = window.LirevoReadHighlight.attach(translation);
  var translated = "";
  var options = [];

  function fillLanguages(record) {
    options = Array.isArray(record.language_options) ? record.language_options : [];
    sourceLang.textContent = "";
    targetLang.textContent = "";
    var auto = document.createElement("option");
    auto.value = "auto";
    auto.textContent = D.text("auto_detect", "Auto-detect");
    sourceLang.appendChild(auto);
    options.forEach(function (entry) {
      if (!entry || typeof entry.code !== "string") {
        return;
      }
      [sourceLang, targetLang].forEach(function (select) {
        var option = document.createElement("option");
        option.value = entry.code;
        option.textContent = typeof entry.label === "string" ? entry.label : entry.code;
        select.appendChild(option);
      });
    });
    choose(sourceLang, record.source_lang, "auto");
    choose(targetLang, record.target_lang, "en");
    updateSwap();
  }

  function choose(select, code, fallback) {
    var wanted = typeof code === "string" ? code : fallback;
    select.value = wanted;
    if (select.value !== wanted) {
      select.value = fallback;
    }
  }

  function updateSwap() {
    /* automatic detection has no language to become the target */
    var blocked = sourceLang.value === "auto";
    $("swap").setAttribute("aria-disabled", blocked ? "true" : "false");
  }

  function persist() {
    updateSwap();
    D.send("persist_langs", sourceLang.value, targetLang.value);
  }

  function showTranslation(text) {
    translated = typeof text === "string" ? text : "";
    marker.setText(translated);
  }

  var translate = T.action({
    source: source,
    status: status,
    button: $("translate"),
    region: translation,
    emptyText: function () { return D.text("type_or_paste_to_translate"); },
    busyText: function () { return D.text("translating"); },
    send: function (text) { return D.call("translate", text, sourceLang.value, targetLang.value); },
    done: function (result) {
      if (typeof result === "string") {
        showTranslation(result);
        T.setStatus(status, "", "");
        D.announce(D.text("translation"));
        history.refresh();
      } else {
        translationError();
      }
    },
    /* the service failed: the program fails the call, and nothing was recorded */
    failed: translationError,
  });

  /* A failed call names the failure's text key as its message when the service could not be
   * reached or answered with an error; any other failure is the plain translation error. */
  var FAILURES = { no_connection: true, service_error: true };

  function translationError(err) {
    var key = err && FAILURES[err.message] === true ? err.message : null;
    T.setStatus(status, key ? D.text(key) : D.text("translation_error", "Translation error"), "error");
  }

  function swap() {
    if (sourceLang.value === "auto") {
      return;
    }
    var from = sourceLang.value;
    sourceLang.value = targetLang.value;
    targetLang.value = from;
    if (translated) {
      source.value = translated;
      showTranslation("");
    }
    persist();
  }

  var speech = T.readAloud({
    source: {
      button: $("read-source"),
      method: "speak",
      text: function () { return source.value; },
      part: function () { return D.text("original", "Original"); },
    },
    translation: {
      button: $("read-translation"),
      method: "speak_with_highlight",
      text: function () { return translated; },
      part: function () { return D.text("translation", "Translation"); },
    },
  });

  var history = T.history({
    toggle: $("history-toggle"),
    panel: $("history"),
    list: $("history-list"),
    empty: $("history-empty"),
    onLoad: function (record) {
      source.value = typeof record.source === "string" ? record.source : "";
      choose(sourceLang, record.source_lang, "auto");
      choose(targetLang, record.target_lang, "en");
      updateSwap();
      showTranslation(record.translated);
      T.setStatus(status, "", "");
      source.focus();
    },
  });

  function nameControls() {
    speech.name();
    document.title = D.text("translate", "Translate");
    var auto = sourceLang.querySelector('option[value="auto"]');
    if (auto) {
      auto.textContent = D.text("auto_detect", "Auto-detect");
    }
  }

  $("translate").addEventListener("click", translate);
  $("swap").addEventListener("click", swap);
  sourceLang.addEventListener("change", persist);
  targetLang.addEventListener("change", persist);

  T.start({
    source: source,
    run: translate,
    copy: $("copy"),
    copyText: function () { return translated; },
    close: $("close"),
    history: history,
    speech: speech,
    marker: marker,
    nameControls: nameControls,
    prepare: fillLanguages,
  });
})();
