/*
 * Marks the spoken word in a read-only text pane while a dialog reads it aloud.
 *
 *   var marker = LirevoReadHighlight.attach(element)
 *   marker.setText(text)      shows a new text in the pane (plain text) and clears any mark
 *   marker.apply(value)       takes the value of a `read_highlight` patch:
 *       {active: true, words: [{text, start, duration}, ...], chunk_start_ms}
 *           one chunk of speech has started at chunk_start_ms (epoch milliseconds); each
 *           word is marked from chunk_start_ms + start * 1000 on
 *       {active: false}   speech has ended: the mark goes, the next read starts at the top
 *   marker.reset()            clears the mark and starts the next read at the top
 *   marker.current()          the marked word's [start, end) in the text, or null
 *
 * Words are found in the text in spoken order, each after the one before, comparing without
 * regard to case; a word the text does not hold near the reading position (the voice reads
 * numbers and symbols its own way) is skipped and the position stays. The mark is a <mark
 * class="read-word"> inside the pane; screen readers are not told of each word.
 */
(function () {
  "use strict";

  if (window.LirevoReadHighlight) {
    return;
  }

  /* how far past the reading position a spoken word is looked for, in UTF-16 units */
  var LOOK_AHEAD = 400;

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  /* lower case that keeps every position: a character whose lower case is longer stays */
  function fold(text) {
    var out = "";
    for (var i = 0; i < text.length; i++) {
      var ch = text[i];
      var code = text.charCodeAt(i);
      if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
        ch = text.slice(i, i + 2);
        i++;
      }
      var low = ch.toLowerCase();
      out += low.length === ch.length ? low : ch;
    }
    return out;
  }

  function attach(element) {
    var plain = element ? element.textContent || "" : "";
    var lower = fold(plain);
    var cursor = 0;
    var timers = [];
    var marked = null;

    function clearTimers() {
      timers.forEach(function (id) { clearTimeout(id); });
      timers = [];
    }

    function render(range) {
      if (!element) {
        return;
      }
      marked = range;
      element.textContent = "";
      if (!range) {
        element.textContent = plain;
        return;
      }
      element.appendChild(document.createTextNode(plain.slice(0, range[0])));
      var mark = document.createElement("mark");
      mark.className = "read-word";
      mark.textContent = plain.slice(range[0], range[1]);
      element.appendChild(mark);
      element.appendChild(document.createTextNode(plain.slice(range[1])));
      if (typeof mark.scrollIntoView === "function") {
        mark.scrollIntoView({ block: "nearest" });
      }
    }

    /* the word's place at or after the reading position, or null */
    function locate(word) {
      var needle = fold(String(word || "").trim());
      if (!needle) {
        return null;
      }
      var at = lower.indexOf(needle, cursor);
      if (at < 0 || at - cursor > LOOK_AHEAD) {
        return null;
      }
      return [at, at + needle.length];
    }

    function reset() {
      clearTimers();
      cursor = 0;
      render(null);
    }

    function setText(text) {
      clearTimers();
      plain = typeof text === "string" ? text : "";
      lower = fold(plain);
      cursor = 0;
      render(null);
    }

    function apply(value) {
      if (!isObject(value)) {
        return;
      }
      if (value.active !== true) {
        reset();
        return;
      }
      /* a new chunk: what was left of the previous one is over */
      clearTimers();
      var words = Array.isArray(value.words) ? value.words : [];
      var base = Number(value.chunk_start_ms);
      if (!isFinite(base)) {
        base = Date.now();
      }
      var now = Date.now();
      var due = [];
      words.forEach(function (word) {
        if (!isObject(word)) {
          return;
        }
        var range = locate(word.text);
        if (!range) {
          return;
        }
        cursor = range[1];
        var start = Number(word.start);
        due.push({ at: base + (isFinite(start) ? start * 1000 : 0), range: range });
      });
      var late = null;
      due.forEach(function (entry) {
        var wait = entry.at - now;
        if (wait <= 0) {
          late = entry.range;
        } else {
          timers.push(setTimeout(function () { render(entry.range); }, wait));
        }
      });
      if (late) {
        render(late);
      }
    }

    return {
      setText: setText,
      apply: apply,
      reset: reset,
      current: function () { return marked ? marked.slice() : null; },
    };
  }

  window.LirevoReadHighlight = { attach: attach };
})();
