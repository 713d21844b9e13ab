/*
 * The dictionary dialog. The word field is a combobox whose completion list is a listbox:
 * Down and Up move through the completions (the field keeps the focus, aria-activedescendant
 * names the option), Enter looks up the chosen completion or the typed word, Escape closes
 * the list (and, with the list closed, the dialog). Answers of both services are rendered as
 * text only: the second service's HTML fragments are parsed in an inert document and only
 * their text is kept. Recorded pronunciations are played by the program, never loaded here.
 */
(function () {
  "use strict";

  var D = window.LirevoDialog;
  var SUGGEST_DELAY_MS = 180;
  var MAX_SUGGESTIONS = 15;
  /* Why a lookup found nothing when no service said it lacks the word: the text key shown. */
  var FAILURES = { no_connection: true, service_error: true };
  var speaking = false; /* this dialog's speech plays (the play_pulsing patch) */
  var speechButton = null; /* the speech button pressed to start it */

  var els = {};
  var savedWords = [];
  var currentWord = null;
  var suggestTimer = null;
  var suggestSeq = 0;
  var searchSeq = 0;
  var options = [];
  var active = -1;

  function byId(id) {
    return document.getElementById(id);
  }

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function nonEmptyText(value) {
    return typeof value === "string" && value.trim() !== "";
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

  /* The text of an HTML fragment, from a document that runs nothing and loads nothing. */
  var parser = typeof DOMParser === "function" ? new DOMParser() : null;
  function fragmentText(html) {
    if (typeof html !== "string") {
      return "";
    }
    if (!parser) {
      return html.replace(/<script[\s\S]*?<\/script>/gi, "").replace(/<[^>]*>/g, "");
    }
    var doc = parser.parseFromString("<!DOCTYPE html><body>" + html, "text/html");
    if (!doc.body) {
      return "";
    }
    /* what is code or hidden content, not text of the definition */
    var dropped = doc.body.querySelectorAll("script, style, template, noscript, iframe, object, svg, math");
    for (var i = 0; i < dropped.length; i++) {
      dropped[i].remove();
    }
    return doc.body.textContent.replace(/\s+/g, " ").trim();
  }

  function normalized(word) {
    return typeof word === "string" ? word.trim().toLowerCase() : "";
  }

  // ---- status ----

  function setStatus(key, kind) {
    els.status.textContent = D.text(key);
    if (kind) {
      els.status.setAttribute("data-kind", kind);
    } else {
      els.status.removeAttribute("data-kind");
    }
  }

  // ---- completions ----

  function closeList() {
    els.list.hidden = true;
    els.list.textContent = "";
    options = [];
    active = -1;
    els.word.setAttribute("aria-expanded", "false");
    els.word.removeAttribute("aria-activedescendant");
  }

  function setActive(index) {
    active = index;
    options.forEach(function (node, i) {
      node.setAttribute("aria-selected", i === index ? "true" : "false");
    });
    if (index >= 0 && options[index]) {
      els.word.setAttribute("aria-activedescendant", options[index].id);
      options[index].scrollIntoView({ block: "nearest" });
    } else {
      els.word.removeAttribute("aria-activedescendant");
    }
  }

  function showSuggestions(words) {
    closeList();
    var list = Array.isArray(words) ? words.filter(nonEmptyText).slice(0, MAX_SUGGESTIONS) : [];
    if (!list.length || document.activeElement !== els.word) {
      return;
    }
    list.forEach(function (word, i) {
      var option = el("li", "", word);
      option.id = "suggestion-" + i;
      option.setAttribute("role", "option");
      option.setAttribute("aria-selected", "false");
      /* the field keeps the focus when an option is clicked */
      option.addEventListener("mousedown", function (event) {
        event.preventDefault();
      });
      option.addEventListener("click", function () {
        choose(word);
      });
      els.list.appendChild(option);
      options.push(option);
    });
    els.list.hidden = false;
    els.word.setAttribute("aria-expanded", "true");
  }

  function askSuggestions() {
    var query = els.word.value;
    var seq = ++suggestSeq;
    if (query.trim() === "") {
      closeList();
      return;
    }
    var answered = function (words) {
      /* only the answer to the latest text counts */
      if (seq === suggestSeq && els.word.value === query) {
        showSuggestions(words);
      }
    };
    /* suggestions that cannot be had are none */
    D.call("suggestions", query).then(answered, function () { answered([]); });
  }

  function scheduleSuggestions() {
    clearTimeout(suggestTimer);
    suggestTimer = setTimeout(askSuggestions, SUGGEST_DELAY_MS);
  }

  function choose(word) {
    els.word.value = word;
    closeList();
    search(word);
  }

  // ---- lookup ----

  function search(raw) {
    clearTimeout(suggestTimer);
    suggestSeq++;
    closeList();
    var word = typeof raw === "string" ? raw : els.word.value;
    if (word.trim() === "") {
      setStatus("no_word_entered", "error");
      els.word.focus();
      return Promise.resolve();
    }
    var seq = ++searchSeq;
    setStatus("searching", "busy");
    els.form.setAttribute("aria-busy", "true");
    /* a search that fails finds nothing, as a search without an answer */
    return D.call("search", word).then(null, function () { return null; }).then(function (answer) {
      if (seq !== searchSeq) {
        return;
      }
      els.form.removeAttribute("aria-busy");
      if (isObject(answer) && answer.found === false && FAILURES[answer.failure] === true) {
        showFailure(answer.failure);
        return;
      }
      if (!isObject(answer) || answer.found !== true || !render(answer)) {
        showNotFound(normalized(word));
        return;
      }
      els.status.textContent = "";
      els.status.removeAttribute("data-kind");
      D.announce(answer.word);
    });
  }

  function clearResult() {
    currentWord = null;
    els.result.hidden = true;
    els.entries.textContent = "";
  }

  function showFailure(key) {
    clearResult();
    setStatus(key, "error");
  }

  function showNotFound(word) {
    clearResult();
    setStatus("word_not_found", "error");
    if (word) {
      els.status.textContent = D.text("word_not_found") + ": " + word;
    }
  }

  /* Draws the answer; false when it holds nothing that can be shown. */
  function render(answer) {
    var blocks = [];
    if (answer.source === "free_dict") {
      blocks = renderFreeDict(answer.data);
    } else {
      blocks = renderWiktionary(answer.data);
    }
    if (!blocks.length) {
      return false;
    }
    currentWord = typeof answer.word === "string" ? answer.word : "";
    els.resultWord.textContent = currentWord;
    els.entries.textContent = "";
    blocks.forEach(function (block) {
      els.entries.appendChild(block);
    });
    els.result.hidden = false;
    els.result.setAttribute("data-source", answer.source === "free_dict" ? "free_dict" : "wiktionary");
    updateStar();
    return true;
  }

  function definitionItem(definition, example) {
    var item = el("li", "definition");
    item.appendChild(el("span", "", definition));
    if (nonEmptyText(example)) {
      item.appendChild(el("p", "example", "\u201C" + example.trim() + "\u201D"));
    }
    return item;
  }

  function renderFreeDict(data) {
    var blocks = [];
    var entries = isObject(data) && Array.isArray(data.entries) ? data.entries : [];
    entries.forEach(function (entry) {
      if (!isObject(entry)) {
        return;
      }
      var block = el("div", "entry");
      if (nonEmptyText(entry.phonetic) || nonEmptyText(entry.audio)) {
        var line = el("p", "pronunciation");
        if (nonEmptyText(entry.phonetic)) {
          line.appendChild(el("span", "phonetic", entry.phonetic));
        }
        if (nonEmptyText(entry.audio)) {
          var play = el("button", "btn icon-btn audio");
          play.type = "button";
          play.setAttribute("data-suffix", nonEmptyText(entry.phonetic) ? " " + entry.phonetic : "");
          play.title = "";
          play.innerHTML =
            '<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M8.5 6.2v11.6L18 12z"/></svg>';
          D.speechButton(play, false, play.getAttribute("data-suffix"));
          play.addEventListener("click", function (event) {
            speechPressed(event.currentTarget, function () {
              D.send("play_audio", entry.audio);
            });
          });
          line.appendChild(play);
        }
        block.appendChild(line);
      }
      var shown = 0;
      (Array.isArray(entry.meanings) ? entry.meanings : []).forEach(function (meaning) {
        if (!isObject(meaning)) {
          return;
        }
        var items = [];
        (Array.isArray(meaning.definitions) ? meaning.definitions : []).forEach(function (d) {
          if (isObject(d) && nonEmptyText(d.definition)) {
            items.push(definitionItem(d.definition, d.example));
          }
        });
        shown += appendMeaning(block, meaning.partOfSpeech, items);
      });
      if (shown) {
        blocks.push(block);
      }
    });
    return blocks;
  }

  /* One part of speech with its numbered definitions, when it has any; how many were added. */
  function appendMeaning(block, partOfSpeech, items) {
    if (!items.length) {
      return 0;
    }
    if (nonEmptyText(partOfSpeech)) {
      block.appendChild(el("h3", "", partOfSpeech));
    }
    var list = el("ol");
    items.forEach(function (item) {
      list.appendChild(item);
    });
    block.appendChild(list);
    return items.length;
  }

  function renderWiktionary(data) {
    var blocks = [];
    if (!isObject(data)) {
      return blocks;
    }
    /* English first, then the other languages in the service's order */
    var codes = Object.keys(data).sort(function (a, b) {
      return (a === "en" ? 0 : 1) - (b === "en" ? 0 : 1);
    });
    codes.forEach(function (code) {
      var records = Array.isArray(data[code]) ? data[code] : [];
      var block = el("div", "entry");
      var heading = null;
      var shown = 0;
      records.forEach(function (record) {
        if (!isObject(record)) {
          return;
        }
        if (!heading && nonEmptyText(record.language) && code !== "en") {
          heading = el("h4", "", record.language);
          block.appendChild(heading);
        }
        var items = [];
        (Array.isArray(record.definitions) ? record.definitions : []).forEach(function (d) {
          if (!isObject(d)) {
            return;
          }
          var text = fragmentText(d.definition);
          if (!text) {
            return;
          }
          var example = "";
          if (Array.isArray(d.parsedExamples) && isObject(d.parsedExamples[0])) {
            example = fragmentText(d.parsedExamples[0].example);
          } else if (Array.isArray(d.examples)) {
            example = fragmentText(d.examples[0]);
          }
          items.push(definitionItem(text, example));
        });
        shown += appendMeaning(block, record.partOfSpeech, items);
      });
      if (shown) {
        blocks.push(block);
      }
    });
    return blocks;
  }

  // ---- saved words ----

  function isSaved(word) {
    return savedWords.some(function (record) {
      return record.word === word;
    });
  }

  function updateStar() {
    var saved = currentWord !== null && isSaved(currentWord);
    els.star.setAttribute("aria-pressed", saved ? "true" : "false");
  }

  function takeSaved(list) {
    if (!Array.isArray(list)) {
      return;
    }
    savedWords = list.filter(function (record) {
      return isObject(record) && nonEmptyText(record.word);
    });
    renderSaved();
    updateStar();
  }

  function renderSaved() {
    els.savedList.textContent = "";
    els.noSaved.hidden = savedWords.length > 0;
    savedWords.forEach(function (record) {
      var item = el("li");
      var open = el("button", "word", record.word);
      open.type = "button";
      open.addEventListener("click", function () {
        els.word.value = record.word;
        search(record.word);
      });
      var remove = el("button", "remove");
      remove.type = "button";
      var name = D.text("remove_word") + ": " + record.word;
      remove.setAttribute("aria-label", name);
      remove.title = name;
      remove.textContent = "\u00D7";
      remove.addEventListener("click", function () {
        D.call("remove_word", record.word).then(null, function () { return null; }).then(function (list) {
          takeSaved(list);
          /* the focus stays in the list: on the next word, else the field */
          var next = els.savedList.querySelector("button.word");
          (next || els.word).focus();
        });
      });
      item.appendChild(open);
      item.appendChild(remove);
      els.savedList.appendChild(item);
    });
  }

  function toggleStar() {
    if (currentWord === null) {
      return;
    }
    var method = isSaved(currentWord) ? "remove_word" : "save_word";
    D.call(method, currentWord).then(takeSaved, function () { /* the list stays as it is */ });
  }

  // ---- keys ----

  function onKey(event) {
    var open = !els.list.hidden && options.length > 0;
    if (event.key === "ArrowDown") {
      event.preventDefault();
      if (!open) {
        askSuggestions();
        return;
      }
      setActive(active + 1 >= options.length ? 0 : active + 1);
    } else if (event.key === "ArrowUp") {
      if (open) {
        event.preventDefault();
        setActive(active <= 0 ? options.length - 1 : active - 1);
      }
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (open && active >= 0) {
        choose(options[active].textContent);
      } else {
        search(els.word.value);
      }
    } else if (event.key === "Escape") {
      if (open) {
        /* only the list closes, not the dialog */
        event.preventDefault();
        closeList();
      }
    } else if (event.key === "Tab") {
      closeList();
    }
  }

  function onState(patch) {
    if (typeof patch.search_word === "string") {
      els.word.value = patch.search_word;
      els.word.focus();
      search(patch.search_word);
    }
    if (typeof patch.play_pulsing === "boolean") {
      speaking = patch.play_pulsing;
      showSpeech();
    }
  }

  // ---- read-aloud: the word, or a recorded pronunciation ----

  /* While this dialog's speech plays every speech button pulses, and the one pressed to start
   * it is Stop: pressing it then stops the speech. */
  function showSpeech() {
    var buttons = document.querySelectorAll("#speak, .audio");
    for (var i = 0; i < buttons.length; i++) {
      var button = buttons[i];
      button.classList.toggle("is-pulsing", speaking);
      D.speechButton(button, speaking && button === speechButton, button.getAttribute("data-suffix") || "");
    }
  }

  function speechPressed(button, start) {
    if (speaking && button === speechButton) {
      D.send("stop_speaking");
      return;
    }
    if (!speaking) {
      speechButton = button;
    }
    start();
  }

  function init() {
    els.form = byId("search-form");
    els.word = byId("word");
    els.list = byId("suggestions");
    els.status = byId("status");
    els.result = byId("result");
    els.resultWord = byId("result-word");
    els.entries = byId("entries");
    els.star = byId("star");
    els.speak = byId("speak");
    els.savedList = byId("saved-list");
    els.noSaved = byId("no-saved");

    els.form.addEventListener("submit", function (event) {
      event.preventDefault();
      search(els.word.value);
    });
    els.word.addEventListener("input", scheduleSuggestions);
    els.word.addEventListener("keydown", onKey);
    els.word.addEventListener("blur", function () {
      closeList();
    });
    els.star.addEventListener("click", toggleStar);
    els.speak.addEventListener("click", function () {
      speechPressed(els.speak, function () {
        if (currentWord) {
          D.send("speak", currentWord);
        }
      });
    });
    byId("close").addEventListener("click", function () {
      D.send("close");
    });

    D.start(
      function (record) {
        takeSaved(record.saved_words);
        els.word.focus();
        if (nonEmptyText(record.initial_word)) {
          els.word.value = record.initial_word;
          search(record.initial_word);
        }
      },
      { onState: onState, preview: { saved_words: [], initial_word: null } }
    );
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", init);
  } else {
    init();
  }

  window.LirevoSearch = { search: search };
})();
