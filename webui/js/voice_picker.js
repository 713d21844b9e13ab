/*
 * Voice picker: a language list, the voices of the chosen language, and a
 * preview button. It is handed the catalogue record of load_voices:
 *   { languages: [{code, label}], voices: [{key, locale, label, engine}],
 *     selected_key }
 * Voices whose locale is not among the languages (locale "unknown") are
 * offered under one extra language entry at the end.
 *
 * The two <select> elements hold the choice; their open lists are drawn by
 * the page (laid under each select), never by the toolkit, so that they
 * take the theme's colours in every engine. The preview button shows a
 * playing preview and stops it when pressed again.
 */
(function () {
  "use strict";

  var OTHER = "unknown";
  var OTHER_LABEL = "Unknown";

  /* While a list is open no tooltip may lie over it: every title of the page, also one set
   * meanwhile, is kept aside and put back when the list closes. */
  var TITLE_KEPT = "data-title-kept";
  var titleWatch = null;

  function keepTitle(node) {
    if (node.nodeType === 1 && node.hasAttribute("title")) {
      node.setAttribute(TITLE_KEPT, node.getAttribute("title"));
      node.removeAttribute("title");
    }
  }

  function holdTooltips() {
    Array.prototype.forEach.call(document.querySelectorAll("[title]"), keepTitle);
    if (!titleWatch && typeof MutationObserver === "function") {
      titleWatch = new MutationObserver(function (records) {
        records.forEach(function (record) {
          keepTitle(record.target);
          Array.prototype.forEach.call(record.addedNodes || [], function (node) {
            if (node.nodeType === 1) {
              keepTitle(node);
              Array.prototype.forEach.call(node.querySelectorAll("[title]"), keepTitle);
            }
          });
        });
      });
      titleWatch.observe(document.documentElement, {
        subtree: true, childList: true, attributes: true, attributeFilter: ["title"],
      });
    }
  }

  function restoreTooltips() {
    if (titleWatch) {
      titleWatch.disconnect();
      titleWatch = null;
    }
    Array.prototype.forEach.call(document.querySelectorAll("[" + TITLE_KEPT + "]"), function (node) {
      if (!node.hasAttribute("title")) {
        node.setAttribute("title", node.getAttribute(TITLE_KEPT));
      }
      node.removeAttribute(TITLE_KEPT);
    });
  }

  function option(value, text) {
    var node = document.createElement("option");
    node.value = value;
    node.textContent = text;
    return node;
  }

  /* The page-drawn open list of one <select>, laid over the popover `box`
   * under the select; the box grows by the list's height so that the window,
   * which is sized to the page, has room for it. */
  function dropList(select, box, changed) {
    var list = document.createElement("div");
    list.className = "picker-list";
    list.id = select.id + "-list";
    list.setAttribute("role", "listbox");
    /* the open list is named as the label of its select reads */
    if (select.labels && select.labels.length && select.labels[0].id) {
      list.setAttribute("aria-labelledby", select.labels[0].id);
    }
    list.hidden = true;
    box.appendChild(list);
    select.setAttribute("aria-haspopup", "listbox");
    select.setAttribute("aria-controls", list.id);
    select.setAttribute("aria-expanded", "false");
    var active = -1;
    var others = [];

    function isOpen() {
      return !list.hidden;
    }

    function setActive(index, centre) {
      var rows = list.children;
      if (!rows.length) {
        active = -1;
        return;
      }
      active = Math.max(0, Math.min(rows.length - 1, index));
      for (var i = 0; i < rows.length; i++) {
        rows[i].classList.toggle("is-active", i === active);
      }
      var node = rows[active];
      if (centre) {
        list.scrollTop = Math.max(0, node.offsetTop - (list.clientHeight - node.offsetHeight) / 2);
      } else if (node.offsetTop < list.scrollTop) {
        list.scrollTop = node.offsetTop;
      } else if (node.offsetTop + node.offsetHeight > list.scrollTop + list.clientHeight) {
        list.scrollTop = node.offsetTop + node.offsetHeight - list.clientHeight;
      }
    }

    function build() {
      list.textContent = "";
      Array.prototype.forEach.call(select.options, function (item, index) {
        var node = document.createElement("div");
        node.className = "picker-option";
        node.id = list.id + "-" + index;
        node.setAttribute("role", "option");
        node.setAttribute("data-value", item.value);
        node.setAttribute("aria-selected", index === select.selectedIndex ? "true" : "false");
        /* no title: its tooltip would lie over the open list */
        node.textContent = item.textContent;
        list.appendChild(node);
      });
    }

    function place() {
      /* under its own select, as wide as it */
      var top = select.offsetTop + select.offsetHeight + 4;
      list.style.left = select.offsetLeft + "px";
      list.style.top = top + "px";
      list.style.width = select.offsetWidth + "px";
      box.style.paddingBottom = "";
      var below = box.offsetHeight - top;
      var need = list.offsetHeight + 8 - below;
      if (need > 0) {
        var padding = parseFloat(getComputedStyle(box).paddingBottom) || 0;
        box.style.paddingBottom = padding + need + "px";
      }
    }

    function close() {
      if (!isOpen()) {
        return;
      }
      list.hidden = true;
      box.style.paddingBottom = "";
      restoreTooltips();
      select.setAttribute("aria-expanded", "false");
      select.removeAttribute("aria-activedescendant");
      changed();
    }

    function open() {
      others.forEach(function (other) {
        other.close();
      });
      build();
      holdTooltips();
      list.hidden = false;
      select.setAttribute("aria-expanded", "true");
      place();
      setActive(select.selectedIndex, true);
      changed();
    }

    function choose(index) {
      if (index >= 0 && index < select.options.length && index !== select.selectedIndex) {
        select.selectedIndex = index;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      }
      close();
      try {
        select.focus({ preventScroll: true });
      } catch (err) {
        /* focus is a nicety */
      }
    }

    select.addEventListener("mousedown", function (event) {
      if (event.button !== 0) {
        return;
      }
      /* no toolkit popup */
      event.preventDefault();
      try {
        select.focus({ preventScroll: true });
      } catch (err) {
        /* focus is a nicety */
      }
      if (isOpen()) {
        close();
      } else {
        open();
      }
    });

    select.addEventListener("keydown", function (event) {
      var key = event.key;
      if (!isOpen()) {
        if (key === "F4" || key === " " || key === "Enter" ||
            (event.altKey && (key === "ArrowDown" || key === "ArrowUp"))) {
          event.preventDefault();
          open();
        }
        return;
      }
      var step = { ArrowDown: 1, ArrowUp: -1, PageDown: 8, PageUp: -8 }[key];
      if (step) {
        event.preventDefault();
        setActive(active + step);
      } else if (key === "Home" || key === "End") {
        event.preventDefault();
        setActive(key === "Home" ? 0 : list.children.length - 1);
      } else if (key === "Enter" || key === " ") {
        event.preventDefault();
        choose(active);
      } else if (key === "Escape") {
        /* closes the list only, not the popover around it */
        event.preventDefault();
        event.stopPropagation();
        close();
      } else if (key === "Tab") {
        close();
      }
      if (isOpen() && active >= 0) {
        select.setAttribute("aria-activedescendant", list.id + "-" + active);
      }
    });

    list.addEventListener("mousedown", function (event) {
      /* the select keeps the focus */
      event.preventDefault();
    });
    list.addEventListener("click", function (event) {
      var node = event.target.closest ? event.target.closest(".picker-option") : null;
      if (node && list.contains(node)) {
        choose(Array.prototype.indexOf.call(list.children, node));
      }
    });
    list.addEventListener("mousemove", function (event) {
      var node = event.target.closest ? event.target.closest(".picker-option") : null;
      if (node && list.contains(node)) {
        var index = Array.prototype.indexOf.call(list.children, node);
        if (index !== active) {
          setActive(index);
        }
      }
    });
    document.addEventListener("mousedown", function (event) {
      if (isOpen() && !list.contains(event.target) && event.target !== select) {
        close();
      }
    }, true);

    return {
      list: list,
      isOpen: isOpen,
      close: close,
      /* the options changed: an open list shows the new ones */
      refresh: function () {
        if (isOpen()) {
          build();
          place();
          setActive(select.selectedIndex);
        }
      },
      pair: function (other) {
        others.push(other);
      },
    };
  }

  function create(opts) {
    var catalogue = { languages: [], voices: [], unknownLabel: OTHER_LABEL };
    var selectedKey = null;
    var playing = false;
    var changed = function () {
      if (opts.changed) {
        opts.changed();
      }
    };

    /* The popover that holds the controls and their open lists. */
    var box = opts.language.parentNode;
    box.classList.add("picker-box");
    var languageList = dropList(opts.language, box, changed);
    var voiceList = dropList(opts.voice, box, changed);
    languageList.pair(voiceList);
    voiceList.pair(languageList);

    /* A popover that is hidden takes its open list with it. */
    if (typeof MutationObserver === "function") {
      var dialog = box.closest ? box.closest("[role=dialog]") || box : box;
      new MutationObserver(function () {
        if (dialog.hidden) {
          languageList.close();
          voiceList.close();
        }
      }).observe(dialog, { attributes: true, attributeFilter: ["hidden"] });
    }

    var stopIcon = document.createElement("span");
    stopIcon.className = "picker-stop-icon";
    stopIcon.setAttribute("aria-hidden", "true");
    opts.preview.appendChild(stopIcon);
    var previewLabel = opts.preview.getAttribute("aria-label") || "Preview";
    var stopLabel = "Stop preview";

    function showPlaying() {
      var button = opts.preview;
      button.classList.toggle("is-playing", playing);
      button.setAttribute("aria-pressed", playing ? "true" : "false");
      var label = playing ? stopLabel : previewLabel;
      button.setAttribute("aria-label", label);
      button.title = label;
      button.disabled = !playing && !opts.voice.value;
    }

    function voiceByKey(key) {
      for (var i = 0; i < catalogue.voices.length; i++) {
        if (catalogue.voices[i].key === key) {
          return catalogue.voices[i];
        }
      }
      return null;
    }

    function languageOf(voice) {
      for (var i = 0; i < catalogue.languages.length; i++) {
        if (catalogue.languages[i].code === voice.locale) {
          return voice.locale;
        }
      }
      return OTHER;
    }

    function fillLanguages(current) {
      var select = opts.language;
      select.textContent = "";
      catalogue.languages.forEach(function (language) {
        select.appendChild(option(language.code, language.label));
      });
      var hasOther = catalogue.voices.some(function (voice) {
        return languageOf(voice) === OTHER;
      });
      if (hasOther) {
        select.appendChild(option(OTHER, catalogue.unknownLabel));
      }
      if (current !== null) {
        select.value = current;
      }
      if (!select.value && select.options.length) {
        select.selectedIndex = 0;
      }
      languageList.refresh();
    }

    /* Lists the voices of the chosen language; keeps `key` chosen when it is
     * one of them, else the first. Returns the key that ends up chosen. */
    function fillVoices(key) {
      var select = opts.voice;
      var language = opts.language.value;
      select.textContent = "";
      catalogue.voices.forEach(function (voice) {
        if (languageOf(voice) === language) {
          var node = option(voice.key, voice.label);
          node.setAttribute("data-engine", voice.engine === "windows" ? "local" : "online");
          select.appendChild(node);
        }
      });
      if (key !== null && voiceByKey(key) && languageOf(voiceByKey(key)) === language) {
        select.value = key;
      } else if (select.options.length) {
        select.selectedIndex = 0;
      }
      voiceList.refresh();
      showPlaying();
      return select.value || null;
    }

    function show(key) {
      var voice = key !== null ? voiceByKey(key) : null;
      fillLanguages(voice ? languageOf(voice) : null);
      fillVoices(key);
    }

    opts.language.addEventListener("change", function () {
      /* a new language shows its voices; the first becomes the choice */
      var chosen = fillVoices(null);
      if (chosen && chosen !== selectedKey) {
        selectedKey = chosen;
        opts.choose(chosen);
      }
      changed();
    });
    opts.voice.addEventListener("change", function () {
      var chosen = opts.voice.value || null;
      showPlaying();
      if (chosen && chosen !== selectedKey) {
        selectedKey = chosen;
        opts.choose(chosen);
      }
    });
    opts.preview.addEventListener("click", function () {
      if (playing) {
        if (opts.stop) {
          opts.stop();
        }
      } else if (opts.voice.value) {
        opts.listen(opts.voice.value);
      }
    });

    return {
      setCatalogue: function (record, key) {
        catalogue = {
          languages: Array.isArray(record.languages) ? record.languages : [],
          voices: Array.isArray(record.voices) ? record.voices : [],
          unknownLabel:
            typeof record.unknown_label === "string" && record.unknown_label ? record.unknown_label : OTHER_LABEL,
        };
        selectedKey = typeof key === "string" && key ? key : null;
        show(selectedKey);
        changed();
      },
      /* Shows a key as chosen without reporting it back. */
      select: function (key) {
        selectedKey = typeof key === "string" && key ? key : null;
        show(selectedKey);
      },
      /* The preview button's names, idle and playing, in the interface language. */
      setLabels: function (preview, stop) {
        previewLabel = preview || previewLabel;
        stopLabel = stop || stopLabel;
        showPlaying();
      },
      /* The program's word on the preview: { playing, key }. */
      previewing: function (value) {
        playing = !!(value && value.playing === true);
        showPlaying();
      },
    };
  }

  window.LirevoVoicePicker = { create: create };
})();
