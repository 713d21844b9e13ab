/*
 * Theme payload on a page, shared by every window.
 *
 *   LirevoTheme.apply(payload)     palette tokens as custom properties on :root, caption
 *                                  typography, icon folders, the display switches and the
 *                                  ambient kind
 *   LirevoTheme.iconUrl(buttonId)  the icon image of a toolbar button in the current theme (the
 *                                  file names are js/toolbar_buttons.js's, which a page with
 *                                  icons loads before this script)
 *   LirevoTheme.onChange(fn)       fn(payload) after every applied payload
 *   LirevoTheme.look()             the ambient kind, the animations switch and the palette
 *   LirevoTheme.drawn()            the colours computed from the palette (below)
 *
 * Colours computed after every payload, set as custom properties beside the tokens, because a
 * picked accent can be any colour and the palette alone cannot promise their contrast
 * (tools/theme_contrast.py computes them the same way and checks every pair the pages draw):
 *   --accent_label, --accent_hover_label   text on the accent and on accent_hover: accent_text
 *       where it has 4.5:1 there, else black or white, whichever has more
 *   --accent_graphic   focus rings, the slider, outlines: the accent where it has 3.5:1 on
 *       panel, toolbar_bg, bg and dropdown_bg, else the accent toned (5 % steps towards white
 *       on dark backgrounds, black on light ones) until it has; 3:1 is the need, the rest
 *       leaves room for the toolbar's sheen over those backgrounds
 *   --accent_link      links and marks drawn as text: accent_hover toned to 4.5:1 on bg,
 *       panel and secondary_bg
 *   --status_searching_text   the busy status: status_searching toned to 4.5:1 on inset and bg
 *
 * The ambient animation itself is js/ambient.js, loaded after this script; it provides
 * LirevoTheme.mountAmbient(node) and LirevoTheme.ambientState().
 *
 * Until a payload arrives the page shows Pirate, dark (the style sheets' defaults).
 */
(function () {
  "use strict";

  if (window.LirevoTheme) {
    return;
  }

  var IMAGE_ROOT = "Images/";
  var DEFAULT_IMAGES_DIR = "Pirate";
  var AMBIENT_KINDS = [
    "ember", "stars", "fireflies", "bubbles", "clouds", "scanline",
    "shimmer", "smoke", "comet", "plankton", "none",
  ];

  /* Faces of this machine that stand in for the themes' caption typefaces, and the generic
   * family that ends each list. */
  var FACE_FALLBACKS = {
    "Georgia": ["Gelasio", "DejaVu Serif", "serif"],
    "Segoe UI": ["Noto Sans", "DejaVu Sans", "sans-serif"],
    "Bahnschrift": ["DIN Alternate", "Noto Sans", "DejaVu Sans Condensed", "sans-serif"],
    "Segoe Print": ["Comic Neue", "URW Chancery L", "Z003", "cursive"],
    "Lucida Console": ["DejaVu Sans Mono", "Nimbus Mono PS", "monospace"],
    "Rockwell": ["Roboto Slab", "DejaVu Serif", "serif"],
    "Corbel": ["Noto Sans", "DejaVu Sans", "sans-serif"],
    "Agency FB": ["DejaVu Sans Condensed", "Noto Sans", "sans-serif"],
    "Century Gothic": ["URW Gothic", "TeX Gyre Adventor", "DejaVu Sans", "sans-serif"],
    "Palatino Linotype": ["P052", "TeX Gyre Pagella", "DejaVu Serif", "serif"],
    "Candara": ["Noto Sans", "DejaVu Sans", "sans-serif"],
    "Constantia": ["C059", "DejaVu Serif", "serif"],
    "Franklin Gothic Medium": ["Nimbus Sans", "DejaVu Sans", "sans-serif"],
    "Garamond": ["EB Garamond", "P052", "DejaVu Serif", "serif"],
    "Bookman Old Style": ["URW Bookman", "TeX Gyre Bonum", "DejaVu Serif", "serif"],
    "Book Antiqua": ["P052", "TeX Gyre Pagella", "DejaVu Serif", "serif"],
    "Perpetua": ["C059", "DejaVu Serif", "serif"],
    "Monotype Corsiva": ["Z003", "URW Chancery L", "cursive"],
    "Bodoni MT": ["C059", "DejaVu Serif", "serif"],
  };

  var current = {
    imagesDir: DEFAULT_IMAGES_DIR,
    buttonIcons: null,
    ambient: "ember",
    animations: true,
    tokens: null,
  };
  var listeners = [];

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  /* A folder below Images/: one or two plain names, never "." or ".." or a backslash. */
  function safeDir(dir) {
    if (typeof dir !== "string" || dir === "" || dir.length > 120 || /[\\?#%]/.test(dir)) {
      return null;
    }
    var parts = dir.split("/");
    if (parts.length > 2) {
      return null;
    }
    for (var i = 0; i < parts.length; i++) {
      if (parts[i] === "" || parts[i] === "." || parts[i] === "..") {
        return null;
      }
    }
    return dir;
  }

  function folderUrl(dir) {
    return IMAGE_ROOT + dir.split("/").map(encodeURIComponent).join("/") + "/";
  }

  /* The image file of a toolbar button, from the one table of the buttons. */
  function iconFile(id) {
    var buttons = window.LirevoToolbarButtons;
    if (!Array.isArray(buttons)) {
      return "";
    }
    for (var i = 0; i < buttons.length; i++) {
      if (buttons[i] && buttons[i].id === id && typeof buttons[i].icon === "string") {
        return buttons[i].icon;
      }
    }
    return "";
  }

  function iconUrl(id) {
    var file = iconFile(id);
    if (!file) {
      return "";
    }
    var dir = current.imagesDir;
    if (current.buttonIcons && safeDir(current.buttonIcons[id])) {
      dir = current.buttonIcons[id];
    }
    return folderUrl(dir) + file;
  }

  function refreshIcons() {
    var nodes = document.querySelectorAll("img[data-icon]");
    for (var i = 0; i < nodes.length; i++) {
      var url = iconUrl(nodes[i].getAttribute("data-icon"));
      if (url && nodes[i].getAttribute("src") !== url) {
        nodes[i].setAttribute("src", url);
      }
    }
  }

  function quoteFamily(name) {
    return /^[a-z-]+$/.test(name) && name.indexOf("-") > 0 ? name : '"' + name.replace(/["\\]/g, "") + '"';
  }

  function familyStack(family) {
    var fallbacks = FACE_FALLBACKS[family] || ["DejaVu Serif", "serif"];
    var names = [family].concat(fallbacks);
    return names
      .map(function (name) {
        return /^(serif|sans-serif|monospace|cursive)$/.test(name) ? name : quoteFamily(name);
      })
      .join(", ");
  }

  function setVar(name, value) {
    document.documentElement.style.setProperty(name, value);
  }

  function applyTokens(tokens) {
    Object.keys(tokens).forEach(function (name) {
      var value = tokens[name];
      if (/^[a-z][a-z0-9_]*$/.test(name) && typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value)) {
        setVar("--" + name, value);
      }
    });
  }

  function applyCaption(font) {
    if (typeof font.family === "string" && font.family) {
      setVar("--caption-family", familyStack(font.family));
    }
    if (typeof font.weight === "string") {
      setVar("--caption-weight", font.weight === "normal" ? "400" : "700");
    }
    if (typeof font.slant === "string") {
      setVar("--caption-style", font.slant === "italic" ? "italic" : "normal");
    }
    if (typeof font.size === "number" && font.size > 0) {
      /* points of the theme table, drawn a little under a point a pixel to fit the toolbar */
      var px = Math.min(16, Math.max(7, font.size * 0.95));
      setVar("--caption-size", px.toFixed(1) + "px");
    }
    if (typeof font.uppercase === "boolean") {
      setVar("--caption-transform", font.uppercase ? "uppercase" : "none");
    }
    if (typeof font.prefix === "string") {
      var prefix = font.prefix.slice(0, 8).replace(/["\\]/g, "");
      setVar("--caption-prefix", '"' + prefix + '"');
    }
  }

  /* ---- colours computed from the palette ---- */

  function rgbOf(hex) {
    var m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
    return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : null;
  }

  function luminance(hex) {
    var rgb = rgbOf(hex);
    if (!rgb) {
      return null;
    }
    var c = rgb.map(function (v) {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  }

  function contrast(a, b) {
    var la = luminance(a);
    var lb = luminance(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  }

  /* round half to even, as the palette generator blends */
  function roundEven(x) {
    var r = Math.round(x);
    return Math.abs(x % 1) === 0.5 && r % 2 !== 0 ? r - 1 : r;
  }

  function blend(a, b, w) {
    var x = rgbOf(a);
    var y = rgbOf(b);
    return "#" + x.map(function (v, i) {
      var c = Math.max(0, Math.min(255, roundEven(v * w + y[i] * (1 - w))));
      return (c < 16 ? "0" : "") + c.toString(16).toUpperCase();
    }).join("");
  }

  function readableOn(fill, preferred) {
    if (contrast(preferred, fill) >= 4.5) {
      return preferred;
    }
    return contrast("#FFFFFF", fill) >= contrast("#000000", fill) ? "#FFFFFF" : "#000000";
  }

  function toned(colour, backgrounds, minimum) {
    var reaches = function (c) {
      return backgrounds.every(function (b) { return contrast(c, b) >= minimum; });
    };
    if (reaches(colour)) {
      return colour;
    }
    var target = luminance(backgrounds[0]) < 0.18 ? "#FFFFFF" : "#000000";
    for (var step = 1; step <= 20; step++) {
      var candidate = blend(target, colour, step / 20);
      if (reaches(candidate)) {
        return candidate;
      }
    }
    return target;
  }

  var drawnColours = {};

  function computeDrawn() {
    var style = getComputedStyle(document.documentElement);
    var t = function (name) {
      var value = style.getPropertyValue("--" + name).trim().toUpperCase();
      return rgbOf(value) ? value : null;
    };
    var need = ["accent", "accent_hover", "accent_text", "panel", "toolbar_bg", "bg",
      "dropdown_bg", "secondary_bg", "inset", "status_searching"];
    for (var i = 0; i < need.length; i++) {
      if (!t(need[i])) {
        return;
      }
    }
    drawnColours = {
      accent_label: readableOn(t("accent"), t("accent_text")),
      accent_hover_label: readableOn(t("accent_hover"), t("accent_text")),
      accent_graphic: toned(t("accent"), [t("panel"), t("toolbar_bg"), t("bg"), t("dropdown_bg")], 3.5),
      accent_link: toned(t("accent_hover"), [t("bg"), t("panel"), t("secondary_bg")], 4.5),
      status_searching_text: toned(t("status_searching"), [t("inset"), t("bg")], 4.5),
    };
    Object.keys(drawnColours).forEach(function (name) {
      setVar("--" + name, drawnColours[name]);
    });
  }

  function setFlag(name, on) {
    document.documentElement.classList.toggle(name, !!on);
  }

  function apply(payload) {
    if (!isObject(payload)) {
      return;
    }
    if (isObject(payload.tokens)) {
      applyTokens(payload.tokens);
      current.tokens = payload.tokens;
    }
    computeDrawn();
    if (isObject(payload.caption_font)) {
      applyCaption(payload.caption_font);
    }
    var dir = safeDir(payload.images_dir);
    if (dir) {
      current.imagesDir = dir;
    }
    current.buttonIcons = isObject(payload.button_icons) ? payload.button_icons : null;
    var scale = typeof payload.icon_scale === "number" && payload.icon_scale > 0 ? payload.icon_scale : 1;
    setVar("--icon-scale", String(Math.min(2, Math.max(0.5, scale))));

    if (typeof payload.toolbar_compact === "boolean") {
      setFlag("theme-compact", payload.toolbar_compact);
    }
    if (typeof payload.dyslexia_font === "boolean") {
      setFlag("theme-dyslexia", payload.dyslexia_font);
    }
    if (typeof payload.bionic_reading === "boolean") {
      setFlag("theme-bionic", payload.bionic_reading);
    }
    if (typeof payload.animations_enabled === "boolean") {
      current.animations = payload.animations_enabled;
      setFlag("theme-no-animations", !payload.animations_enabled);
    }
    if (typeof payload.ambient_fx === "string") {
      current.ambient = AMBIENT_KINDS.indexOf(payload.ambient_fx) >= 0 ? payload.ambient_fx : "none";
    }
    document.documentElement.setAttribute("data-theme", typeof payload.theme_id === "string" ? payload.theme_id : "");
    refreshIcons();
    listeners.forEach(function (fn) {
      try {
        fn(payload);
      } catch (err) {
        /* one listener's fault leaves the others */
      }
    });
  }

  window.LirevoTheme = {
    apply: apply,
    iconUrl: iconUrl,
    refreshIcons: refreshIcons,
    /* the ambient engine (js/ambient.js) replaces these two when it is loaded */
    mountAmbient: function () {},
    onChange: function (fn) {
      if (typeof fn === "function") {
        listeners.push(fn);
      }
    },
    /* what the ambient canvas is doing: the kind asked for and whether it draws */
    ambientState: function () {
      return { fx: current.ambient, running: false };
    },
    /* the look the ambient engine follows: kind, the animations switch and the palette */
    look: function () {
      return { ambient: current.ambient, animations: current.animations, tokens: current.tokens };
    },
    drawn: function () {
      return JSON.parse(JSON.stringify(drawnColours));
    },
  };

  /* the defaults of css/palette.css, once the style sheets are in */
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", computeDrawn);
  } else {
    computeDrawn();
  }
})();
