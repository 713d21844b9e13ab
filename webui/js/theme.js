/*
 * Theme payload on a page, shared by every window.
 *
 *   LirevoTheme.apply(payload)     palette tokens as custom properties on :root, caption
 *                                  typography, icon folders, the display switches and the
 *                                  ambient kind
 *   LirevoTheme.iconUrl(buttonId)  the icon image of a toolbar button in the current theme
 *   LirevoTheme.onChange(fn)       fn(payload) after every applied payload
 *   LirevoTheme.look()             the ambient kind, the animations switch and the palette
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
  var ICON_FILES = {
    play: "start-icon.png",
    stop: "stop-icon.png",
    pause: "pause-icon.png",
    speed: "speed-icon.png",
    voice: "voice-icon.png",
    dictionary: "dictionary-icon.png",
    translate: "translate-icon.png",
    summarize: "summarize-icon.png",
    ocr: "ocr-icon.png",
    write: "write-icon.png",
    settings: "settings-icon.png",
  };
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

  function iconUrl(id) {
    var file = ICON_FILES[id];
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
  };
})();
