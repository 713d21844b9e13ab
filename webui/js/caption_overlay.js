/*
 * The caption bar. Each "caption" patch carries one chunk: its words with their start times
 * in seconds and the chunk's start in epoch milliseconds. The page shows the words and makes
 * each one active at chunk_start_ms + start x 1000 by its own clock; a new chunk replaces the
 * old one and its timers.
 *
 *   LirevoCaption.show(caption)   as a patch does (for tests and the preview)
 *   LirevoCaption.activeIndex()   the word shown as spoken now, or -1
 */
(function () {
  "use strict";

  var textNode = document.getElementById("caption-text");
  var timers = [];
  var words = [];
  var active = -1;

  function clearTimers() {
    timers.forEach(function (id) { clearTimeout(id); });
    timers = [];
  }

  function mark(index) {
    if (index < active) {
      return;
    }
    for (var i = 0; i < words.length; i++) {
      words[i].classList.toggle("is-active", i === index);
      words[i].classList.toggle("is-spoken", i < index);
    }
    active = index;
    reveal(words[index]);
  }

  // The text shows a few lines of a long chunk: the line of the spoken word is scrolled into
  // them (its top line first when it is taller than the box).
  function reveal(word) {
    if (!word) {
      return;
    }
    var box = textNode.getBoundingClientRect();
    var line = word.getBoundingClientRect();
    if (line.bottom > box.bottom) {
      textNode.scrollTop += Math.ceil(line.bottom - box.bottom);
    }
    line = word.getBoundingClientRect();
    if (line.top < box.top) {
      textNode.scrollTop -= Math.ceil(box.top - line.top);
    }
  }

  // WebKitGTK under a compositor can leave the words of the chunk shown before the bar was
  // hidden on the screen when new ones replace them while it is shown again: only what changes
  // later (a word's class) was painted anew. A style change on the whole text, one frame after
  // the new words are in, has all of it painted.
  function repaint() {
    requestAnimationFrame(function () {
      textNode.classList.add("is-repainting");
      requestAnimationFrame(function () {
        textNode.classList.remove("is-repainting");
      });
    });
  }

  document.addEventListener("visibilitychange", function () {
    if (!document.hidden) {
      repaint();
    }
  });

  function show(caption) {
    if (!caption || typeof caption !== "object") {
      return;
    }
    clearTimers();
    words = [];
    active = -1;
    textNode.textContent = "";
    textNode.scrollTop = 0;
    var list = Array.isArray(caption.words) ? caption.words : [];
    list.forEach(function (word, i) {
      var span = document.createElement("span");
      span.className = "caption-word";
      span.textContent = typeof word.text === "string" ? word.text : "";
      if (i > 0) {
        textNode.appendChild(document.createTextNode(" "));
      }
      textNode.appendChild(span);
      words.push(span);
    });
    if (list.length === 0 && typeof caption.chunk_text === "string") {
      textNode.textContent = caption.chunk_text;
    }
    repaint();
    var startMs = typeof caption.chunk_start_ms === "number" ? caption.chunk_start_ms : Date.now();
    list.forEach(function (word, i) {
      var at = startMs + (typeof word.start === "number" ? word.start : 0) * 1000;
      var wait = Math.max(0, at - Date.now());
      timers.push(setTimeout(function () { mark(i); }, wait));
    });
  }

  document.getElementById("caption-close").addEventListener("click", function () {
    LirevoDialog.send("dismiss");
  });

  LirevoDialog.start(null, {
    onState: function (patch) {
      if (patch.caption) {
        show(patch.caption);
      }
    },
    preview: {
      texts: {
        caption_region: "Now reading",
        caption_close: "Hide captions",
        caption_waiting: "Waiting for speech...",
      },
      language: "en",
    },
  });

  window.LirevoCaption = {
    show: show,
    activeIndex: function () { return active; },
  };
})();
