/*
 * Lirevo page bridge, shared by every page.
 *
 * window.lirevo.call(method, ...args) -> Promise of the parsed result.
 * A call that fails rejects with an Error that has a kind and a message:
 *   unknown_method  the window has no operation of that name (the program)
 *   bad_arguments   the arguments do not fit the operation (the program)
 *   failed          the operation itself failed (the program)
 *   no_host         the page runs without the program (no transport)
 *   disconnected    the connection went before the answer came
 *   bad_reply       the answer could not be read
 * An operation that answers null, false or an unchanged record by its own rule
 * resolves with it: only failures reject.
 *
 * window.lirevo.send(method, ...args): a call whose answer nothing waits for;
 * a failure is written to the console and goes no further.
 *
 * window.lirevo.callInOrder(method, ...args): the same, but sent only once the
 * previous callInOrder of that method has been answered. The program runs each
 * call on a thread of its own, so two calls that store a value, sent at once,
 * could be stored in either order; the last one chosen must be the one kept.
 *
 * The program pushes state by evaluating window.__lirevo_apply_state(patch),
 * which each page defines itself.
 *
 * Answers arrive as {"result": R} or {"error": {"kind", "message"}} (with "id"
 * on the transports that match answers by number).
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

  function callError(kind, message) {
    var err = new Error(message || kind);
    err.name = "LirevoCallError";
    err.kind = kind;
    return err;
  }

  /* An answer ({"result"} or {"error"}) to a promise's settlement. */
  function settleAnswer(answer, resolve, reject) {
    if (!answer || typeof answer !== "object" || Array.isArray(answer)) {
      reject(callError("bad_reply", "the answer could not be read"));
      return;
    }
    if (Object.prototype.hasOwnProperty.call(answer, "error")) {
      var error = answer.error;
      var kind = error && typeof error.kind === "string" ? error.kind : "failed";
      var message = error && typeof error.message === "string" ? error.message : "";
      reject(callError(kind, message));
      return;
    }
    if (!Object.prototype.hasOwnProperty.call(answer, "result")) {
      reject(callError("bad_reply", "the answer has no result"));
      return;
    }
    resolve(answer.result === undefined ? null : answer.result);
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
          return Promise.reject(callError("no_host", "the page has no bridge"));
        }
        return new Promise(function (resolve, reject) {
          var reply = handler.postMessage(JSON.stringify({ method: method, args: args }));
          if (!reply || typeof reply.then !== "function") {
            reject(callError("bad_reply", "the toolkit gave no answer"));
            return;
          }
          reply.then(
            function (text) {
              settleAnswer(parseJson(text), resolve, reject);
            },
            function (err) {
              reject(callError("disconnected", err && err.message ? err.message : String(err)));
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
    function take(id) {
      var entry = waiting[id];
      delete waiting[id];
      return entry;
    }
    return {
      add: function (resolve, reject) {
        var id = nextId++;
        waiting[id] = { resolve: resolve, reject: reject };
        return id;
      },
      /* An answer frame: {"id", "result"} or {"id", "error"}. */
      settle: function (id, answer) {
        var entry = take(id);
        if (entry) {
          settleAnswer(answer, entry.resolve, entry.reject);
        }
      },
      fail: function (id, err) {
        var entry = take(id);
        if (entry) {
          entry.reject(err);
        }
      },
      failAll: function (err) {
        var ids = Object.keys(waiting);
        for (var i = 0; i < ids.length; i++) {
          this.fail(ids[i], err);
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
          pending.settle(data.id, data);
        }
      });
    } catch (err) {
      logError("cannot listen for replies", err);
    }
    return {
      name: "webview2",
      call: function (method, args) {
        return new Promise(function (resolve, reject) {
          var id = pending.add(resolve, reject);
          try {
            wv.postMessage(JSON.stringify({ id: id, method: method, args: args }));
          } catch (err) {
            pending.fail(id, callError("disconnected", err && err.message ? err.message : String(err)));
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
      pending.failAll(callError("disconnected", "the bridge socket closed"));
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
          pending.settle(data.id, data);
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
          return Promise.reject(callError("disconnected", "the bridge socket closed"));
        }
        return new Promise(function (resolve, reject) {
          var id = pending.add(resolve, reject);
          var frame = JSON.stringify({ id: id, method: method, args: args });
          if (state === "open") {
            try {
              socket.send(frame);
            } catch (err) {
              pending.fail(id, callError("disconnected", err && err.message ? err.message : String(err)));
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
      return Promise.reject(callError("unknown_method", "the call names no operation"));
    }
    if (!transport) {
      return Promise.reject(callError("no_host", "the page runs without the program"));
    }
    try {
      return transport.call(method, args);
    } catch (err) {
      return Promise.reject(callError("disconnected", err && err.message ? err.message : String(err)));
    }
  }

  /* A call whose answer nothing waits for. */
  function send(method) {
    call.apply(null, arguments).then(null, function (err) {
      logError("call " + method + " failed (" + (err && err.kind) + ")", err);
    });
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
    send: send,
    callInOrder: callInOrder,
    /* "webkit", "webview2", "ws", or null when the page runs without a host */
    transport: transport ? transport.name : null,
  };
})();
