/*
 * The summary dialog: the text typed or pasted, the number of sentences, the summary (read
 * aloud with the spoken word marked), copy, and the recent summaries. Ctrl+Enter in the
 * text summarizes.
 */
(function () {
  "use strict";

  var D = window.LirevoDialog;
  var T = window.LirevoToolPage;
  var MIN_COUNT = 1;
  var MAX_COUNT = 20;
  var DEFAULT_COUNT = 4;

  function $(id) {
    return document.getElementById(id);
  }

  var source = $("source");
  var count = $("count");
  var status = $("status");
  var summary = $("summary");
  var marker = window.LirevoReadHighlight.attach(summary);
  var summaryText = "";

  function sentenceCount() {
    var value = Math.round(Number(count.value));
    if (!isFinite(value)) {
      value = DEFAULT_COUNT;
    }
    value = Math.min(MAX_COUNT, Math.max(MIN_COUNT, value));
    count.value = String(value);
    return value;
  }

  function showSummary(text) {
    summaryText = typeof text === "string" ? text : "";
    marker.setText(summaryText);
  }

  var summarize = T.action({
    source: source,
    status: status,
    button: $("summarize"),
    emptyText: function () { return D.text("type_or_paste_to_summarize"); },
    busyText: function () { return D.text("summarizing"); },
    send: function (text) { return D.call("summarize", text, sentenceCount()); },
    done: function (result) {
      if (typeof result === "string" && result) {
        showSummary(result);
        T.setStatus(status, "", "");
        D.announce(D.text("summary_title"));
      } else {
        couldNotSummarize();
      }
      history.refresh();
    },
    failed: function () {
      couldNotSummarize();
      history.refresh();
    },
  });

  function couldNotSummarize() {
    showSummary("");
    T.setStatus(status, D.text("could_not_summarize"), "error");
  }

  var speech = T.readAloud({
    source: {
      button: $("read-source"),
      method: "speak",
      text: function () { return source.value; },
      part: function () { return D.text("original", "Original"); },
    },
    summary: {
      button: $("read-summary"),
      method: "speak_with_highlight",
      text: function () { return summaryText; },
      part: function () { return D.text("summary_title", "Summary"); },
    },
  });

  var history = T.history({
    toggle: $("history-toggle"),
    panel: $("history"),
    list: $("history-list"),
    empty: $("history-empty"),
    onLoad: function (record) {
      source.value = typeof record.source === "string" ? record.source : "";
      showSummary(record.summary);
      T.setStatus(status, "", "");
      source.focus();
    },
  });

  function nameControls() {
    speech.name();
    count.setAttribute("aria-label", D.text("length", "Length") + " (" + D.text("sentences", "sentences") + ")");
    summary.setAttribute("data-empty", "");
    document.title = D.text("summary_title", "Summary");
  }

  $("summarize").addEventListener("click", summarize);
  count.addEventListener("change", sentenceCount);

  T.start({
    source: source,
    run: summarize,
    copy: $("copy"),
    copyText: function () { return summaryText; },
    close: $("close"),
    history: history,
    speech: speech,
    marker: marker,
    nameControls: nameControls,
  });
})();
