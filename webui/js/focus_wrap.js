/*
 * Keeps the keyboard focus on a control of the page. Tab past the last Tab stop goes to the
 * first and Shift+Tab before the first to the last: the web view would otherwise hand the
 * focus to nothing in between. A window that becomes active while nothing in it is focused
 * focuses the control the page prefers (LirevoFocus.prefer), else its first Tab stop.
 * Loaded by the toolbar and by every dialog.
 */
(function () {
  "use strict";

  var preferred = null;

  /* Tab, also as WebKitGTK reports Shift+Tab (the toolkit's left tab, whose key name is not
   * always "Tab"). */
  function isTabKey(event) {
    return event.key === "Tab" || event.code === "Tab" || event.keyCode === 9;
  }

  /* The page's Tab stops in order, the way Tab walks them. */
  function tabStops() {
    var nodes = document.querySelectorAll(
      "a[href], button, input, select, textarea, [tabindex], [contenteditable=true]");
    return Array.prototype.filter.call(nodes, function (node) {
      return node.tabIndex >= 0 && !node.disabled && !node.closest("[hidden], [inert]") &&
        node.getClientRects().length > 0;
    });
  }

  function nothingFocused() {
    var active = document.activeElement;
    return !active || active === document.body || active === document.documentElement;
  }

  function onTabKey(event) {
    if (event.defaultPrevented || !isTabKey(event) || event.altKey || event.ctrlKey ||
        event.metaKey) {
      return;
    }
    var stops = tabStops();
    if (!stops.length) {
      return;
    }
    var first = stops[0];
    var last = stops[stops.length - 1];
    var active = document.activeElement;
    var outside = stops.indexOf(active) < 0;
    if (event.shiftKey && (active === first || outside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || outside)) {
      event.preventDefault();
      first.focus();
    }
  }

  /* Focuses the preferred control, else the first Tab stop, when nothing has the focus. */
  function focusSomething() {
    if (!nothingFocused()) {
      return;
    }
    var target = preferred ? preferred() : null;
    if (!target || target.disabled || !target.getClientRects().length) {
      target = tabStops()[0];
    }
    if (target) {
      target.focus();
    }
  }

  document.addEventListener("keydown", onTabKey);
  window.addEventListener("focus", focusSomething);

  window.LirevoFocus = {
    isTabKey: isTabKey,
    tabStops: tabStops,
    /* `pick` returns the control to focus when the window is activated with none focused. */
    prefer: function (pick) {
      preferred = typeof pick === "function" ? pick : null;
    },
    focusSomething: focusSomething,
  };
})();
