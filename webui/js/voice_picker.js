/*
 * Voice picker: a language list, the voices of the chosen language, and a
 * preview button. It is handed the catalogue record of load_voices:
 *   { languages: [{code, label}], voices: [{key, locale, label, engine}],
 *     selected_key }
 * Voices whose locale is not among the languages (locale "unknown") are
 * offered under one extra language entry at the end.
 */
(function () {
  "use strict";

  var OTHER = "unknown";
  var OTHER_LABEL = "?? | Unknown";

  function option(value, text) {
    var node = document.createElement("option");
    node.value = value;
    node.textContent = text;
    return node;
  }

  function create(opts) {
    var catalogue = { languages: [], voices: [] };
    var selectedKey = null;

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
        select.appendChild(option(OTHER, OTHER_LABEL));
      }
      if (current !== null) {
        select.value = current;
      }
      if (!select.value && select.options.length) {
        select.selectedIndex = 0;
      }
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
      opts.preview.disabled = !select.value;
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
      opts.changed();
    });
    opts.voice.addEventListener("change", function () {
      var chosen = opts.voice.value || null;
      opts.preview.disabled = !chosen;
      if (chosen && chosen !== selectedKey) {
        selectedKey = chosen;
        opts.choose(chosen);
      }
    });
    opts.preview.addEventListener("click", function () {
      if (opts.voice.value) {
        opts.listen(opts.voice.value);
      }
    });

    return {
      setCatalogue: function (record, key) {
        catalogue = {
          languages: Array.isArray(record.languages) ? record.languages : [],
          voices: Array.isArray(record.voices) ? record.voices : [],
        };
        selectedKey = typeof key === "string" && key ? key : null;
        show(selectedKey);
        opts.changed();
      },
      /* Shows a key as chosen without reporting it back. */
      select: function (key) {
        selectedKey = typeof key === "string" && key ? key : null;
        show(selectedKey);
      },
    };
  }

  window.LirevoVoicePicker = { create: create };
})();
