/*
 * The ambient animation behind a page's content, following the theme (js/theme.js, loaded
 * before this script).
 *
 *   LirevoTheme.mountAmbient(node) puts the ambient canvas behind the node's content
 *   LirevoTheme.ambientState()     { fx: kind asked for, running: whether it draws }
 *
 * A toolbar that waits must cost next to nothing, and a web view without a GPU composes and
 * paints every frame in software. So each kind draws at the few frames a second its motion
 * needs (a timer, then one animation frame, so a hidden or minimised window, whose animation
 * frames the engine holds back, costs nothing), clears and draws only the area its particles
 * cover (the browser repaints only that), and takes its glows from sprites made once per
 * colour instead of a gradient per particle and frame. Reduced motion, the animations switch
 * and the kind "none" stop it.
 *
 * Even so, every change of the canvas goes through the engine's frame pipeline, whose display
 * clock then ticks for half a second in both the web and the program's process. A window whose
 * toolkit draws the animation itself (window.__lirevo_native_ambient, set by the desktop
 * toolkit) gets the same motion from a layer over the page: there the canvas stays still and
 * the engine only describes it, sending the toolkit a scene whenever the kind, the palette, the
 * canvas's box or whether it runs changes ({kind: "ambient", fx, running, box, radius,
 * colours}).
 */
(function () {
  "use strict";

  var theme = window.LirevoTheme;
  if (!theme || theme.ambientEngine) {
    return;
  }

  function rgba(hex, alpha) {
    var m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex || "");
    if (!m) {
      return "rgba(255,255,255," + alpha + ")";
    }
    return "rgba(" + parseInt(m[1], 16) + "," + parseInt(m[2], 16) + "," + parseInt(m[3], 16) + "," + alpha + ")";
  }

  function rand(a, b) {
    return a + Math.random() * (b - a);
  }

  /* A soft round glow of one colour, full alpha at the centre and none at the rim, drawn once;
   * particles stamp it scaled, at their own alpha. */
  var SPRITE_SIZE = 64;
  var sprites = {};

  function glow(colour) {
    if (sprites[colour]) {
      return sprites[colour];
    }
    var sprite = document.createElement("canvas");
    sprite.width = SPRITE_SIZE;
    sprite.height = SPRITE_SIZE;
    var ctx = sprite.getContext("2d");
    var half = SPRITE_SIZE / 2;
    var g = ctx.createRadialGradient(half, half, 0, half, half, half);
    g.addColorStop(0, rgba(colour, 1));
    g.addColorStop(1, rgba(colour, 0));
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, SPRITE_SIZE, SPRITE_SIZE);
    sprites[colour] = sprite;
    return sprite;
  }

  function stamp(ctx, colour, alpha, x, y, rx, ry) {
    if (alpha <= 0) {
      return;
    }
    ctx.globalAlpha = Math.min(1, alpha);
    ctx.drawImage(glow(colour), x - rx, y - ry, rx * 2, ry * 2);
    ctx.globalAlpha = 1;
  }

  /* For the kinds drawn from time alone: their one particle is a clock. */
  function clockOnly() {
    return { t: 0 };
  }

  function tick(p, dt) {
    p.t += dt;
    return true;
  }

  /* Each kind: fps, make(w, h) -> particle, step(p, dt, w, h) -> false when it is spent,
   * draw(ctx, p, colours, w, h), reach(p, w, h) -> [x0, y0, x1, y1] the area it paints,
   * density: particles for a 100 x 100 area (or single: one clock particle), and optionally
   * backdrop(colours): a still CSS background under the moving part, and rest: [min, max]
   * seconds after a particle is spent before the next comes (nothing moves meanwhile, and no
   * frame is drawn). Each frame costs the display server too, so a kind draws as few as its
   * motion needs: 8 a second for what drifts, 6 for the clouds, 12 for the comet's streak. */
  var KINDS = {
    ember: {
      /* the embers rise 10 to 22 px a second: under 3 px a frame at 8 frames */
      fps: 8,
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
      reach: function (p) {
        return [p.x - p.r, p.y - p.r, p.x + p.r, p.y + p.r];
      },
    },
    stars: {
      fps: 8,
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
      reach: function (p) {
        return [p.x - p.r, p.y - p.r, p.x + p.r, p.y + p.r];
      },
    },
    fireflies: {
      fps: 8,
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
        stamp(ctx, c.accent_hover, Math.sin((p.age / p.life) * Math.PI) * 0.8, p.x, p.y, 4, 4);
      },
      reach: function (p) {
        return [p.x - 4, p.y - 4, p.x + 4, p.y + 4];
      },
    },
    bubbles: {
      fps: 8,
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
      reach: function (p) {
        return [p.x - p.r - 1, p.y - p.r - 1, p.x + p.r + 1, p.y + p.r + 1];
      },
    },
    clouds: {
      fps: 6,
      density: 0.08,
      make: function (w, h) {
        return { x: -40, y: rand(0, h), rx: rand(24, 46), ry: rand(6, 12), vx: rand(5, 11), w: w };
      },
      step: function (p, dt) {
        p.x += p.vx * dt;
        return p.x < p.w + 50;
      },
      draw: function (ctx, p, c) {
        stamp(ctx, c.text, 0.09, p.x, p.y, p.rx, p.ry);
      },
      reach: function (p) {
        return [p.x - p.rx, p.y - p.ry, p.x + p.rx, p.y + p.ry];
      },
    },
    scanline: {
      fps: 8,
      single: true,
      make: clockOnly,
      step: tick,
      /* the still lines, every third pixel row */
      backdrop: function (c) {
        return "repeating-linear-gradient(to bottom, " + rgba(c.accent, 0.035) + " 0px, " + rgba(c.accent, 0.035) + " 1px, transparent 1px, transparent 3px)";
      },
      draw: function (ctx, p, c, w, h) {
        var band = KINDS.scanline.band(p, h);
        var g = ctx.createLinearGradient(0, band - 10, 0, band + 10);
        g.addColorStop(0, rgba(c.accent, 0));
        g.addColorStop(0.5, rgba(c.accent, 0.12));
        g.addColorStop(1, rgba(c.accent, 0));
        ctx.fillStyle = g;
        ctx.fillRect(0, band - 10, w, 20);
      },
      band: function (p, h) {
        return ((p.t * 28) % (h + 30)) - 15;
      },
      reach: function (p, w, h) {
        var band = KINDS.scanline.band(p, h);
        return [0, band - 10, w, band + 10];
      },
    },
    shimmer: {
      fps: 8,
      single: true,
      make: clockOnly,
      step: tick,
      draw: function (ctx, p, c, w, h) {
        var x = KINDS.shimmer.at(p, w);
        var g = ctx.createLinearGradient(x - 60, 0, x + 60, h);
        g.addColorStop(0, rgba(c.text_heading, 0));
        g.addColorStop(0.5, rgba(c.text_heading, 0.09));
        g.addColorStop(1, rgba(c.text_heading, 0));
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, w, h);
      },
      at: function (p, w) {
        var period = 5;
        return ((p.t % period) / period) * (w + 160) - 80;
      },
      /* the gradient runs along the diagonal from (x-60, 0) to (x+60, h): everything past
       * its two ends is transparent */
      reach: function (p, w, h) {
        var x = KINDS.shimmer.at(p, w);
        var spread = 60 + (h * h) / 120;
        return [x - spread, 0, x + spread, h];
      },
    },
    smoke: {
      fps: 8,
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
        stamp(ctx, c.text_muted, 0.08 * Math.sin((p.age / p.life) * Math.PI), p.x, p.y, p.r, p.r);
      },
      reach: function (p) {
        return [p.x - p.r, p.y - p.r, p.x + p.r, p.y + p.r];
      },
    },
    comet: {
      fps: 12,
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
      reach: function (p) {
        return [p.x - p.vx * 0.25 - 2, p.y - p.vy * 0.25 - 2, p.x + 2, p.y + 2];
      },
      rest: [1.0, 2.5],
    },
    plankton: {
      fps: 8,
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
      reach: function (p) {
        return [p.x - p.r, p.y - p.r, p.x + p.r, p.y + p.r];
      },
    },
  };

  /* New particles trickle in while fewer than the kind's count are alive: about this many a
   * second, whatever the frame rate, so a fresh start does not look like a burst. */
  var SPAWN_PER_SECOND = 30;
  /* The longest step of the motion: after a pause the particles go on, they do not jump. */
  var MAX_STEP_SECONDS = 0.25;

  var reducedMotion = null;
  try {
    reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  } catch (err) {
    reducedMotion = null;
  }

  function colours() {
    var tokens = theme.look().tokens;
    function token(name, fallback) {
      return tokens && typeof tokens[name] === "string" ? tokens[name] : fallback;
    }
    return {
      accent: token("accent", "#C19048"),
      accent_hover: token("accent_hover", "#D9AE6E"),
      text: token("text", "#DED0B0"),
      text_heading: token("text_heading", "#D9AE6E"),
      text_muted: token("text_muted", "#8A7860"),
      status_searching: token("status_searching", "#E6C68A"),
    };
  }

  /* The toolkit's own layer, when it draws the animation instead of the canvas. */
  function nativeLayer() {
    if (window.__lirevo_native_ambient !== true) {
      return null;
    }
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.lirevo;
    return handler && typeof handler.postMessage === "function" ? handler : null;
  }

  /* Whole pixels around an area, widened by one for antialiasing, cut to the canvas. */
  function pixelBox(box, w, h) {
    var x0 = Math.max(0, Math.floor(box[0]) - 1);
    var y0 = Math.max(0, Math.floor(box[1]) - 1);
    var x1 = Math.min(w, Math.ceil(box[2]) + 1);
    var y1 = Math.min(h, Math.ceil(box[3]) + 1);
    return x1 > x0 && y1 > y0 ? [x0, y0, x1, y1] : null;
  }

  var engine = {
    canvas: null,
    host: null,
    timer: 0,
    frame: 0,
    kind: null,
    particles: [],
    rest: 0, /* seconds until the next particle may come (kinds with a rest) */
    resting: false, /* the timer runs out at the end of a rest */
    last: 0,
    size: { w: 0, h: 0 },
    painted: null, /* the area the last frame drew, in canvas units */
    frames: 0,
    native: null, /* the toolkit's layer, which draws instead of the canvas */
    sent: "", /* the last scene sent to it */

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
      this.native = nativeLayer();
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
      document.addEventListener("visibilitychange", function () {
        self.update();
      });
      theme.onChange(function () {
        self.update();
      });
      this.update();
    },

    wanted: function () {
      var look = theme.look();
      if (!look.animations || look.ambient === "none" || !KINDS[look.ambient]) {
        return null;
      }
      if (reducedMotion && reducedMotion.matches) {
        return null;
      }
      return look.ambient;
    },

    resize: function () {
      if (!this.canvas) {
        return;
      }
      if (this.native) {
        this.describe();
        return;
      }
      var w = Math.max(1, Math.round(this.host.clientWidth));
      var h = Math.max(1, Math.round(this.host.clientHeight));
      var ratio = Math.min(2, window.devicePixelRatio || 1);
      if (w === this.size.w && h === this.size.h && this.canvas.width === Math.round(w * ratio)) {
        return;
      }
      this.size = { w: w, h: h };
      /* a new size clears the canvas */
      this.canvas.width = Math.round(w * ratio);
      this.canvas.height = Math.round(h * ratio);
      this.painted = null;
    },

    clear: function () {
      var ctx = this.canvas.getContext("2d");
      if (ctx) {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
      }
      this.painted = null;
    },

    stop: function () {
      if (this.timer) {
        clearTimeout(this.timer);
        this.timer = 0;
      }
      if (this.frame) {
        cancelAnimationFrame(this.frame);
        this.frame = 0;
      }
    },

    schedule: function (delay) {
      var self = this;
      if (this.timer || this.frame) {
        return;
      }
      this.timer = setTimeout(function () {
        self.timer = 0;
        self.frame = requestAnimationFrame(function (t) {
          self.frame = 0;
          self.tick(t);
        });
      }, delay);
    },

    update: function () {
      if (!this.canvas) {
        return;
      }
      var kind = this.wanted();
      var look = theme.look();
      this.canvas.setAttribute("data-fx", look.ambient);
      if (kind !== this.kind) {
        this.particles = [];
        this.rest = 0;
        this.clear();
      }
      this.kind = kind;
      this.canvas.setAttribute("data-running", kind ? "true" : "false");
      var spec = kind ? KINDS[kind] : null;
      this.canvas.style.backgroundImage = spec && spec.backdrop ? spec.backdrop(colours()) : "";
      if (this.native) {
        this.describe();
        return;
      }
      if (!kind || document.hidden) {
        /* nothing runs while it is off or nobody can see it; it goes on where it stopped */
        this.stop();
        this.last = 0;
        return;
      }
      this.schedule(0);
    },

    /* Tells the toolkit's layer what to draw and where, when that has changed. */
    describe: function () {
      var rect = this.canvas.getBoundingClientRect();
      var radius = parseFloat(window.getComputedStyle(this.canvas).borderTopLeftRadius) || 0;
      var scene = {
        kind: "ambient",
        fx: this.kind || "none",
        running: !!this.kind && !document.hidden,
        box: [rect.left, rect.top, rect.width, rect.height],
        radius: radius,
        colours: colours(),
      };
      var text = JSON.stringify(scene);
      if (text === this.sent) {
        return;
      }
      this.sent = text;
      try {
        var reply = this.native.postMessage(text);
        if (reply && typeof reply.then === "function") {
          reply.then(null, function () {});
        }
      } catch (err) {
        /* the layer is gone with its window */
      }
    },

    tick: function (time) {
      if (!this.kind || document.hidden) {
        return;
      }
      this.resize();
      var spec = KINDS[this.kind];
      if (this.resting) {
        /* the rest has passed while no frame was drawn */
        this.resting = false;
        this.rest = 0;
        this.last = 0;
      }
      var dt = this.last ? Math.min(MAX_STEP_SECONDS, (time - this.last) / 1000) : 1 / spec.fps;
      this.last = time;
      var w = this.size.w;
      var h = this.size.h;
      var c = colours();
      if (spec.single) {
        if (!this.particles.length) {
          this.particles.push(spec.make(w, h));
        }
      } else {
        this.rest = Math.max(0, this.rest - dt);
        var target = Math.max(1, Math.round(((w * h) / 10000) * spec.density));
        var spawn = SPAWN_PER_SECOND * dt;
        while (this.particles.length < target && spawn > 0 && this.rest <= 0) {
          if (spawn >= 1 || Math.random() < spawn) {
            this.particles.push(spec.make(w, h));
          }
          spawn -= 1;
        }
      }
      var alive = [];
      var box = null;
      for (var i = 0; i < this.particles.length; i++) {
        var p = this.particles[i];
        if (spec.step(p, dt, w, h)) {
          alive.push(p);
          var r = spec.reach(p, w, h);
          box = box ? [Math.min(box[0], r[0]), Math.min(box[1], r[1]), Math.max(box[2], r[2]), Math.max(box[3], r[3])] : r.slice();
        } else if (spec.rest) {
          this.rest = rand(spec.rest[0], spec.rest[1]);
        }
      }
      this.particles = alive;
      var ctx = this.canvas.getContext("2d");
      if (ctx) {
        var ratio = this.canvas.width / w;
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        /* only what the last frame painted is cleared, and only what this one paints drawn:
         * the browser repaints that area and no more */
        if (this.painted) {
          ctx.clearRect(this.painted[0], this.painted[1], this.painted[2] - this.painted[0], this.painted[3] - this.painted[1]);
        }
        var now = box ? pixelBox(box, w, h) : null;
        if (now) {
          ctx.save();
          ctx.beginPath();
          ctx.rect(now[0], now[1], now[2] - now[0], now[3] - now[1]);
          ctx.clip();
          for (var j = 0; j < alive.length; j++) {
            spec.draw(ctx, alive[j], c, w, h);
          }
          ctx.restore();
        }
        this.painted = now;
        this.frames += 1;
      }
      if (!alive.length && !this.painted && this.rest * spec.fps > 1.5) {
        /* nothing moves until the rest is over: one wakeup then */
        this.resting = true;
        this.schedule(this.rest * 1000);
        return;
      }
      this.schedule(Math.max(0, 1000 / spec.fps - 4));
    },
  };

  theme.ambientEngine = engine;
  theme.mountAmbient = function (node) {
    engine.mount(node);
  };
  theme.ambientState = function () {
    return { fx: theme.look().ambient, running: !!engine.kind, frames: engine.frames, native: !!engine.native };
  };
})();
