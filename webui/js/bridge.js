/*
 * Lirevo page bridge, shared by every page.
 *
 * window.lirevo.call(method, ...args) -> Promise of the parsed result.
 * The promise never rejects: any failure (no transport, a broken reply,
 * a closed socket, a host error) resolves to null.
 *
 * window.lirevo.callInOrder(method, ...args): the same, but sent only once the
 * previous callInOrder of that method has been answered. The program runs each
 * call on a thread of its own, so two calls that store a value, sent at once,
 * could be stored in either order; the last one chosen must be the one kept.
 *
 * The program pushes state by evaluating window.__lirevo_apply_state(patch),
 * which each page defines itself.
 *
 * Transports, picked when this script loads:
 *   ws       page URL has ?bridge=ws: WebSocket to ws://<host>/bridge?window=<window>
 *   webkit   window.webkit.messageHandlers.lirevo (WebKitGTK, reply by promise)
 *   webview2 window.chrome.webview (reply as a message event)
 *
 * Elements marked with data-drag-region move the native window when the left
 * button goes down on the element itself (not on one of its children).
 */
(function () {
  "use strict";

  if (window.lirevo && window.lirevo.__bridge) {
    return;
  }

  function parseJson(text) {
    if (typeof text !== "string") {
      return text === undefined ? null : text;
    }
    if (text === "") {
      return null;
    }
    try {
      return JSON.parse(text);
    } catch (err) {
      return null;
    }
  }

  function logError(what, err) {
    try {
      console.warn("[lirevo] " + what + ":", err && err.message ? err.message : err);
    } catch (ignored) {
      /* no console */
    }
  }

  function queryParam(name) {
    try {
      return new URLSearchParams(window.location.search).get(name);
    } catch (err) {
      return null;
    }
  }

  function webkitHandler() {
    try {
      var handlers = window.webkit && window.webkit.messageHandlers;
      var handler = handlers && handlers.lirevo;
      return handler && typeof handler.postMessage === "function" ? handler : null;
    } catch (err) {
      return null;
    }
  }

  function webview2() {
    try {
      var wv = window.chrome && window.chrome.webview;
      return wv && typeof wv.postMessage === "function" ? wv : null;
    } catch (err) {
      return null;
    }
  }

  /* ---- WebKitGTK: postMessage returns a promise of the JSON text ---- */

  function makeWebkitTransport() {
    return {
      name: "webkit",
      call: function (method, args) {
        var handler = webkitHandler();
        if (!handler) {
          return Promise.resolve(null);
        }
        return new Promise(function (resolve) {
          var reply = handler.postMessage(JSON.stringify({ method: method, args: args }));
          if (!reply || typeof reply.then !== "function") {
            resolve(null);
            return;
          }
          reply.then(
            function (text) {
              resolve(parseJson(text));
            },
            function (err) {
              logError("call " + method + " failed", err);
              resolve(null);
            }
          );
        });
      },
      send: function (message) {
        var handler = webkitHandler();
        if (!handler) {
          return;
        }
        var reply = handler.postMessage(JSON.stringify(message));
        if (reply && typeof reply.then === "function") {
          reply.then(null, function () {});
        }
      },
    };
  }

  /* ---- calls matched to replies by id (WebView2 and WebSocket) ---- */

  function makePending() {
    var nextId = 1;
    var waiting = {};
    return {
      add: function (resolve) {
        var id = nextId++;
        waiting[id] = resolve;
        return id;
      },
      settle: function (id, result) {
        var resolve = waiting[id];
        if (resolve) {
          delete waiting[id];
          resolve(result === undefined ? null : result);
        }
      },
      settleAll: function () {
        var ids = Object.keys(waiting);
        for (var i = 0; i < ids.length; i++) {
          this.settle(ids[i], null);
        }
      },
    };
  }

  /* ---- WebView2: postMessage out, message events back ---- */

  function makeWebview2Transport() {
    var pending = makePending();
    var wv = webview2();
    try {
      wv.addEventListener("message", function (event) {
        var data = parseJson(event && event.data);
        if (data && typeof data === "object" && typeof data.id === "number") {
          pending.settle(data.id, data.result);
        }
      });
    } catch (err) {
      logError("cannot listen for replies", err);
    }
    return {
      name: "webview2",
      call: function (method, args) {
        return new Promise(function (resolve) {
          var id = pending.add(resolve);
          try {
            wv.postMessage(JSON.stringify({ id: id, method: method, args: args }));
          } catch (err) {
            logError("call " + method + " failed", err);
            pending.settle(id, null);
          }
        });
      },
      send: function (message) {
        wv.postMessage(JSON.stringify(message));
      },
    };
  }

  /* ---- WebSocket (page host): queued until open, pushed scripts by eval ---- */

  function makeWsTransport() {
    var pending = makePending();
    var queue = [];
    var socket = null;
    var state = "connecting"; /* connecting | open | closed */

    function flush() {
      while (queue.length) {
        var frame = queue.shift();
        try {
          socket.send(frame);
        } catch (err) {
          logError("send failed", err);
        }
      }
    }

    function shutDown() {
      state = "closed";
      queue = [];
      pending.settleAll();
    }

    function runPushed(text) {
      try {
        (0, eval)(String(text));
      } catch (err) {
        logError("pushed script failed", err);
      }
    }

    try {
      var windowName = queryParam("window") || "";
      var url =
        (window.location.protocol === "https:" ? "wss://" : "ws://") +
        window.location.host +
        "/bridge?window=" +
        encodeURIComponent(windowName);
      socket = new WebSocket(url);
      socket.onopen = function () {
        state = "open";
        flush();
      };
      socket.onmessage = function (event) {
        var data = parseJson(event.data);
        if (!data || typeof data !== "object") {
          return;
        }
        if (typeof data.eval === "string") {
          runPushed(data.eval);
        } else if (typeof data.id === "number") {
          pending.settle(data.id, data.result);
        }
      };
      socket.onclose = shutDown;
      socket.onerror = function () {
        if (state !== "open") {
          shutDown();
        }
      };
    } catch (err) {
      logError("cannot open the bridge socket", err);
      shutDown();
    }

    return {
      name: "ws",
      call: function (method, args) {
        if (state === "closed") {
          return Promise.resolve(null);
        }
        return new Promise(function (resolve) {
          var id = pending.add(resolve);
          var frame = JSON.stringify({ id: id, method: method, args: args });
          if (state === "open") {
            try {
              socket.send(frame);
            } catch (err) {
              logError("call " + method + " failed", err);
              pending.settle(id, null);
            }
          } else {
            queue.push(frame);
          }
        });
      },
      send: function (message) {
        if (state === "open") {
          socket.send(JSON.stringify(message));
        }
      },
    };
  }

  function pickTransport() {
    if (queryParam("bridge") === "ws") {
      return makeWsTransport();
    }
    if (webkitHandler()) {
      return makeWebkitTransport();
    }
    if (webview2()) {
      return makeWebview2Transport();
    }
    return null;
  }

  var transport = null;
  try {
    transport = pickTransport();
  } catch (err) {
    logError("no bridge", err);
    transport = null;
  }

  function call(method) {
    var args = Array.prototype.slice.call(arguments, 1);
    if (typeof method !== "string" || method === "") {
      return Promise.resolve(null);
    }
    if (!transport) {
      return Promise.resolve(null);
    }
    try {
      return transport.call(method, args).then(
        function (result) {
          return result === undefined ? null : result;
        },
        function () {
          return null;
        }
      );
    } catch (err) {
      logError("call " + method + " failed", err);
      return Promise.resolve(null);
    }
  }

  /* Method -> its last callInOrder, answered or not. */
  var lanes = {};

  function callInOrder(method) {
    var args = arguments;
    var send = function () {
      var lirevo = window.lirevo;
      return lirevo.call.apply(lirevo, args);
    };
    var previous = lanes[method] || Promise.resolve(null);
    var next = previous.then(send, send);
    lanes[method] = next;
    return next;
  }

  /* ---- window drag ---- */

  function onMouseDown(event) {
    var target = event.target;
    if (event.button !== 0 || !transport || !target || typeof target.hasAttribute !== "function") {
      return;
    }
    // The toolkit normally lets only the marked element itself start a drag; when it says
    // otherwise (window.__lirevo_drag_self_only === false), its children do too.
    var selfOnly = window.__lirevo_drag_self_only !== false;
    var region = target.hasAttribute("data-drag-region")
      ? target
      : !selfOnly && typeof target.closest === "function"
        ? target.closest("[data-drag-region]")
        : null;
    if (!region) {
      return;
    }
    var message =
      transport.name === "ws"
        ? { kind: "drag" }
        : { kind: "drag", screen_x: event.screenX, screen_y: event.screenY };
    try {
      transport.send(message);
    } catch (err) {
      logError("drag failed", err);
    }
    event.preventDefault();
  }

  document.addEventListener("mousedown", onMouseDown, true);

  window.lirevo = {
    __bridge: true,
    call: call,
    callInOrder: callInOrder,
    /* "webkit", "webview2", "ws", or null when the page runs without a host */
    transport: transport ? transport.name : null,
  };
})();
