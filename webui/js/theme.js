/*
 * Theme payload on a page, shared by every window.
 *
 *   LirevoTheme.apply(payload)     palette tokens as custom properties on :root, caption
 *                                  typography, icon folders, the display switches and the
 *                                  ambient animation
 *   LirevoTheme.iconUrl(buttonId)  the icon image of a toolbar button in the current theme
 *   LirevoTheme.mountAmbient(node) puts the ambient canvas behind the node's content
 *   LirevoTheme.onChange(fn)       fn(payload) after every applied payload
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
    ambient.update();
    listeners.forEach(function (fn) {
      try {
        fn(payload);
      } catch (err) {
        /* one listener's fault leaves the others */
      }
    });
  }

  /* ---- ambient animations ---- */

  function rgba(hex, alpha) {
    var m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex || "");
    if (!m) {
      return "rgba(255,255,255," + alpha + ")";
    }
    return "rgba(" + parseInt(m[1], 16) + "," + parseInt(m[2], 16) + "," + parseInt(m[3], 16) + "," + alpha + ")";
  }

  function token(name, fallback) {
    var tokens = current.tokens;
    return tokens && typeof tokens[name] === "string" ? tokens[name] : fallback;
  }

  function rand(a, b) {
    return a + Math.random() * (b - a);
  }

  /* For the kinds drawn from time alone: their one particle is a clock. */
  function clockOnly() {
    return { t: 0 };
  }

  function tick(p, dt) {
    p.t += dt;
    return true;
  }

  /* Each kind: make(w, h) -> particle, step(p, dt, w, h) -> false when it is spent,
   * draw(ctx, p, colours), count for a 100 x 100 area. */
  var KINDS = {
    ember: {
      density: 1.4,
      make: function (w, h) {
        return { x: rand(0, w), y: h + rand(0, h * 0.3), vx: rand(-6, 6), vy: rand(-22, -10), r: rand(0.6, 1.7), life: rand(1.5, 3.5), age: 0 };
      },
      step: function (p, dt) {
        p.age += dt;
        p.x += (p.vx + Math.sin(p.age * 3) * 5) * dt;
        p.y += p.vy * dt;
        return p.age < p.life && p.y > -4;
      },
      draw: function (ctx, p, c) {
        var a = 0.7 * (1 - p.age / p.life);
        ctx.fillStyle = rgba(c.accent_hover, a);
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
        ctx.fill();
      },
    },
    stars: {
      density: 2,
      make: function (w, h) {
        return { x: rand(0, w), y: rand(0, h), r: rand(0.4, 1.2), phase: rand(0, 6.3), speed: rand(0.8, 2.2), life: rand(4, 9), age: 0 };
      },
      step: function (p, dt) {
        p.age += dt;
        return p.age < p.life;
      },
      draw: function (ctx, p, c) {
        var fade = Math.min(1, p.age, p.life - p.age);
        var a = fade * (0.25 + 0.45 * (0.5 + 0.5 * Math.sin(p.phase + p.age * p.speed * 3)));
        ctx.fillStyle = rgba(c.text_heading, a);
        ctx.fillRect(p.x - p.r, p.y - p.r, p.r * 2, p.r * 2);
      },
    },
    fireflies: {
      density: 0.5,
      make: function (w, h) {
        return { x: rand(0, w), y: rand(0, h), a: rand(0, 6.3), v: rand(4, 10), life: rand(3, 7), age: 0 };
      },
      step: function (p, dt) {
        p.age += dt;
        p.a += rand(-2, 2) * dt;
        p.x += Math.cos(p.a) * p.v * dt;
        p.y += Math.sin(p.a) * p.v * dt;
        return p.age < p.life;
      },
      draw: function (ctx, p, c) {
        var a = Math.sin((p.age / p.life) * Math.PI) * 0.8;
        var g = ctx.createRadialGradient(p.x, p.y, 0, p.x, p.y, 4);
        g.addColorStop(0, rgba(c.accent_hover, a));
        g.addColorStop(1, rgba(c.accent_hover, 0));
        ctx.fillStyle = g;
        ctx.fillRect(p.x - 4, p.y - 4, 8, 8);
      },
    },
    bubbles: {
      density: 0.6,
      make: function (w, h) {
        return { x: rand(0, w), y: h + 4, r: rand(1.2, 3.2), vy: rand(-16, -7), phase: rand(0, 6.3), age: 0 };
      },
      step: function (p, dt) {
        p.age += dt;
        p.y += p.vy * dt;
        p.x += Math.sin(p.phase + p.age * 2) * 6 * dt;
        return p.y > -6;
      },
      draw: function (ctx, p, c) {
        ctx.strokeStyle = rgba(c.accent_hover, 0.45);
        ctx.lineWidth = 0.8;
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
        ctx.stroke();
      },
    },
    clouds: {
      density: 0.08,
      make: function (w, h) {
        return { x: -40, y: rand(0, h), rx: rand(24, 46), ry: rand(6, 12), vx: rand(5, 11), w: w };
      },
      step: function (p, dt) {
        p.x += p.vx * dt;
        return p.x < p.w + 50;
      },
      draw: function (ctx, p, c) {
        var g = ctx.createRadialGradient(p.x, p.y, 0, p.x, p.y, p.rx);
        g.addColorStop(0, rgba(c.text, 0.09));
        g.addColorStop(1, rgba(c.text, 0));
        ctx.fillStyle = g;
        ctx.save();
        ctx.translate(p.x, p.y);
        ctx.scale(1, p.ry / p.rx);
        ctx.translate(-p.x, -p.y);
        ctx.fillRect(p.x - p.rx, p.y - p.rx, p.rx * 2, p.rx * 2);
        ctx.restore();
      },
    },
    scanline: {
      single: true,
      make: clockOnly,
      step: tick,
      draw: function (ctx, p, c, w, h) {
        ctx.fillStyle = rgba(c.accent, 0.035);
        for (var y = 0; y < h; y += 3) {
          ctx.fillRect(0, y, w, 1);
        }
        var band = ((p.t * 28) % (h + 30)) - 15;
        var g = ctx.createLinearGradient(0, band - 10, 0, band + 10);
        g.addColorStop(0, rgba(c.accent, 0));
        g.addColorStop(0.5, rgba(c.accent, 0.12));
        g.addColorStop(1, rgba(c.accent, 0));
        ctx.fillStyle = g;
        ctx.fillRect(0, band - 10, w, 20);
      },
    },
    shimmer: {
      single: true,
      make: clockOnly,
      step: tick,
      draw: function (ctx, p, c, w, h) {
        var period = 5;
        var x = ((p.t % period) / period) * (w + 160) - 80;
        var g = ctx.createLinearGradient(x - 60, 0, x + 60, h);
        g.addColorStop(0, rgba(c.text_heading, 0));
        g.addColorStop(0.5, rgba(c.text_heading, 0.09));
        g.addColorStop(1, rgba(c.text_heading, 0));
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, w, h);
      },
    },
    smoke: {
      density: 0.25,
      make: function (w, h) {
        return { x: rand(0, w), y: h + 8, r: rand(8, 16), vx: rand(-4, 4), vy: rand(-8, -4), life: rand(4, 8), age: 0 };
      },
      step: function (p, dt) {
        p.age += dt;
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        p.r += 3 * dt;
        return p.age < p.life;
      },
      draw: function (ctx, p, c) {
        var a = 0.08 * Math.sin((p.age / p.life) * Math.PI);
        var g = ctx.createRadialGradient(p.x, p.y, 0, p.x, p.y, p.r);
        g.addColorStop(0, rgba(c.text_muted, a));
        g.addColorStop(1, rgba(c.text_muted, 0));
        ctx.fillStyle = g;
        ctx.fillRect(p.x - p.r, p.y - p.r, p.r * 2, p.r * 2);
      },
    },
    comet: {
      density: 0.03,
      make: function (w, h) {
        return { x: rand(-20, w * 0.6), y: rand(-10, h * 0.3), vx: rand(90, 150), vy: rand(12, 30), life: rand(1, 1.8), age: 0 };
      },
      step: function (p, dt) {
        p.age += dt;
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        return p.age < p.life;
      },
      draw: function (ctx, p, c) {
        var a = Math.sin((p.age / p.life) * Math.PI);
        var tail = 0.25;
        var g = ctx.createLinearGradient(p.x - p.vx * tail, p.y - p.vy * tail, p.x, p.y);
        g.addColorStop(0, rgba(c.accent_hover, 0));
        g.addColorStop(1, rgba(c.accent_hover, 0.6 * a));
        ctx.strokeStyle = g;
        ctx.lineWidth = 1.3;
        ctx.beginPath();
        ctx.moveTo(p.x - p.vx * tail, p.y - p.vy * tail);
        ctx.lineTo(p.x, p.y);
        ctx.stroke();
      },
    },
    plankton: {
      density: 1.2,
      make: function (w, h) {
        return { x: rand(0, w), y: rand(0, h), vx: rand(-3, 3), vy: rand(-3, 3), life: rand(3, 8), age: 0, r: rand(0.5, 1.2) };
      },
      step: function (p, dt) {
        p.age += dt;
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        return p.age < p.life;
      },
      draw: function (ctx, p, c) {
        var a = 0.55 * Math.sin((p.age / p.life) * Math.PI);
        ctx.fillStyle = rgba(c.status_searching, a);
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
        ctx.fill();
      },
    },
  };

  var reducedMotion = null;
  try {
    reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  } catch (err) {
    reducedMotion = null;
  }

  var ambient = {
    canvas: null,
    host: null,
    frame: 0,
    kind: null,
    particles: [],
    last: 0,
    size: { w: 0, h: 0 },

    mount: function (host) {
      if (!host || this.canvas) {
        return;
      }
      var canvas = document.createElement("canvas");
      canvas.className = "ambient";
      canvas.setAttribute("aria-hidden", "true");
      canvas.setAttribute("data-fx", "none");
      canvas.setAttribute("data-running", "false");
      host.insertBefore(canvas, host.firstChild);
      this.canvas = canvas;
      this.host = host;
      var self = this;
      if (typeof ResizeObserver === "function") {
        new ResizeObserver(function () {
          self.resize();
        }).observe(host);
      }
      if (reducedMotion) {
        var onChange = function () {
          self.update();
        };
        if (typeof reducedMotion.addEventListener === "function") {
          reducedMotion.addEventListener("change", onChange);
        } else if (typeof reducedMotion.addListener === "function") {
          reducedMotion.addListener(onChange);
        }
      }
      this.update();
    },

    wanted: function () {
      if (!current.animations || current.ambient === "none" || !KINDS[current.ambient]) {
        return null;
      }
      if (reducedMotion && reducedMotion.matches) {
        return null;
      }
      return current.ambient;
    },

    resize: function () {
      if (!this.canvas) {
        return;
      }
      var w = Math.max(1, Math.round(this.host.clientWidth));
      var h = Math.max(1, Math.round(this.host.clientHeight));
      var ratio = Math.min(2, window.devicePixelRatio || 1);
      if (w === this.size.w && h === this.size.h && this.canvas.width === Math.round(w * ratio)) {
        return;
      }
      this.size = { w: w, h: h };
      this.canvas.width = Math.round(w * ratio);
      this.canvas.height = Math.round(h * ratio);
    },

    update: function () {
      if (!this.canvas) {
        return;
      }
      var kind = this.wanted();
      this.canvas.setAttribute("data-fx", current.ambient);
      if (kind !== this.kind) {
        this.particles = [];
      }
      this.kind = kind;
      this.canvas.setAttribute("data-running", kind ? "true" : "false");
      if (!kind) {
        if (this.frame) {
          cancelAnimationFrame(this.frame);
          this.frame = 0;
        }
        var ctx = this.canvas.getContext("2d");
        if (ctx) {
          ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
        }
        return;
      }
      if (!this.frame) {
        this.last = 0;
        var self = this;
        this.frame = requestAnimationFrame(function (t) {
          self.tick(t);
        });
      }
    },

    tick: function (time) {
      var self = this;
      this.frame = 0;
      if (!this.kind) {
        return;
      }
      this.resize();
      var dt = this.last ? Math.min(0.1, (time - this.last) / 1000) : 0.016;
      this.last = time;
      var spec = KINDS[this.kind];
      var w = this.size.w;
      var h = this.size.h;
      var colours = {
        accent: token("accent", "#C19048"),
        accent_hover: token("accent_hover", "#D9AE6E"),
        text: token("text", "#DED0B0"),
        text_heading: token("text_heading", "#D9AE6E"),
        text_muted: token("text_muted", "#8A7860"),
        status_searching: token("status_searching", "#E6C68A"),
      };
      if (spec.single) {
        if (!this.particles.length) {
          this.particles.push(spec.make(w, h));
        }
      } else {
        var target = Math.max(1, Math.round(((w * h) / 10000) * spec.density));
        /* new particles trickle in, so a fresh start does not look like a burst */
        if (this.particles.length < target && Math.random() < 0.5) {
          this.particles.push(spec.make(w, h));
        }
      }
      var ctx = this.canvas.getContext("2d");
      if (ctx) {
        var ratio = this.canvas.width / w;
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, w, h);
        this.particles = this.particles.filter(function (p) {
          var alive = spec.step(p, dt, w, h);
          if (alive) {
            spec.draw(ctx, p, colours, w, h);
          }
          return alive;
        });
      }
      this.frame = requestAnimationFrame(function (t) {
        self.tick(t);
      });
    },
  };

  window.LirevoTheme = {
    apply: apply,
    iconUrl: iconUrl,
    refreshIcons: refreshIcons,
    mountAmbient: function (node) {
      ambient.mount(node);
    },
    onChange: function (fn) {
      if (typeof fn === "function") {
        listeners.push(fn);
      }
    },
    /* what the ambient canvas is doing: the kind asked for and whether it draws */
    ambientState: function () {
      return { fx: current.ambient, running: !!ambient.kind };
    },
  };
})();
