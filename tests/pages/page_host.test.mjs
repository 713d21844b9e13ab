// The page host itself: what it serves, whom it lets in, how the bridge socket behaves, and
// that it always ends.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import { HOST_BINARY, WEB_ROOT, launchBrowser, rawRequest, startHost, upgradeStatus } from "./support/harness.mjs";

let hosts = [];
let fixtures = [];

afterEach(async () => {
  for (const host of hosts) await host.stop();
  for (const dir of fixtures) fs.rmSync(dir, { recursive: true, force: true });
  hosts = [];
  fixtures = [];
});

async function start(options) {
  const host = await startHost(options);
  hosts.push(host);
  return host;
}

// A web folder with a page, a folder, and links: one to a file inside, two pointing out.
function webFixture() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "lirevo-webroot-"));
  fixtures.push(base);
  const web = path.join(base, "webui");
  fs.mkdirSync(path.join(web, "dialogs"), { recursive: true });
  fs.writeFileSync(path.join(web, "index.html"), "<!DOCTYPE html><title>fixture</title>");
  fs.writeFileSync(path.join(web, "dialogs", "about.html"), "<p>about</p>");
  fs.writeFileSync(path.join(web, "data.json"), "{}");
  fs.writeFileSync(path.join(web, "icon.SVG"), "<svg xmlns='http://www.w3.org/2000/svg'/>");
  fs.writeFileSync(path.join(web, "blob.xyz"), "x");
  fs.writeFileSync(path.join(base, "secret.txt"), "secret");
  fs.symlinkSync(path.join(web, "data.json"), path.join(web, "alias.json"));
  fs.symlinkSync(path.join(base, "secret.txt"), path.join(web, "leak.txt"));
  fs.symlinkSync(base, path.join(web, "up"));
  return web;
}

describe("files", () => {
  // [request target, status, content type (for 200)]
  const REAL_FOLDER = [
    ["/index.html", 200, "text/html; charset=utf-8"],
    ["/index.html?bridge=ws&window=toolbar", 200, "text/html; charset=utf-8"],
    ["/css/toolbar.css", 200, "text/css; charset=utf-8"],
    ["/js/bridge.js", 200, "text/javascript; charset=utf-8"],
    ["/js/%62ridge.js", 200, "text/javascript; charset=utf-8"],
    ["/", 200, "text/html; charset=utf-8"],
    ["/js/missing.js", 404],
    ["/js", 404],
    ["/../CMakeLists.txt", 400],
    ["/js/../../CMakeLists.txt", 400],
    ["/%2e%2e/CMakeLists.txt", 400],
    ["/js/%2E%2E/%2E%2E/CMakeLists.txt", 400],
    ["/%2Fetc%2Fpasswd", 400],
    ["//etc/passwd", 400],
    ["/js/bridge.js%00.html", 400],
    ["/js/%zz", 400],
    ["/..%5C..%5CCMakeLists.txt", 400],
    ["/./index.html", 400],
  ];

  test("serves the web folder with its types and refuses names that leave it", async () => {
    const host = await start();
    for (const [target, status, type] of REAL_FOLDER) {
      const response = await rawRequest(host.port, { path: target });
      assert.equal(response.status, status, target);
      if (status === 200) {
        assert.equal(response.headers["content-type"], type, target);
        assert.equal(response.headers["x-content-type-options"], "nosniff", target);
      }
    }
    const page = await rawRequest(host.port, { path: "/js/bridge.js" });
    assert.equal(page.body, fs.readFileSync(path.join(WEB_ROOT, "js", "bridge.js"), "utf8"));
  });

  const FIXTURE_FOLDER = [
    ["/dialogs/about.html", 200, "text/html; charset=utf-8"],
    ["/data.json", 200, "application/json"],
    ["/icon.SVG", 200, "image/svg+xml"],
    ["/blob.xyz", 200, "application/octet-stream"],
    ["/alias.json", 200, "application/json"],
    ["/leak.txt", 403],
    ["/up/secret.txt", 403],
    ["/up/webui/index.html", 200, "text/html; charset=utf-8"],
  ];

  test("follows links that stay inside the folder and refuses links that point out", async () => {
    const host = await start({ webRoot: webFixture() });
    for (const [target, status, type] of FIXTURE_FOLDER) {
      const response = await rawRequest(host.port, { path: target });
      assert.equal(response.status, status, target);
      if (type) assert.equal(response.headers["content-type"], type, target);
      assert.ok(!response.body.includes("secret"), target);
    }
  });

  test("answers HEAD like GET without a body and refuses other methods", async () => {
    const host = await start();
    const get = await rawRequest(host.port, { path: "/index.html" });
    const head = await rawRequest(host.port, { method: "HEAD", path: "/index.html" });
    assert.equal(head.status, 200);
    assert.equal(head.body, "");
    assert.equal(Number(head.headers["content-length"]), Buffer.byteLength(get.body));
    for (const method of ["POST", "PUT", "DELETE"]) {
      const response = await rawRequest(host.port, { method, path: "/index.html" });
      assert.equal(response.status, 405, method);
    }
  });

  test("answers only requests addressed to itself", async () => {
    const host = await start();
    for (const name of [`evil.example:${host.port}`, "127.0.0.1", `127.0.0.1:${host.port + 1}`]) {
      for (const target of ["/index.html", "/__host/state"]) {
        const response = await rawRequest(host.port, { path: target, headers: { host: name } });
        assert.equal(response.status, 403, `${name} ${target}`);
      }
    }
    const local = await rawRequest(host.port, { path: "/__host/state", headers: { host: `localhost:${host.port}` } });
    assert.equal(local.status, 200);
  });
});

describe("bridge socket", () => {
  test("lets in only pages of its own origin, for windows that exist", async () => {
    const host = await start();
    const good = `http://127.0.0.1:${host.port}`;
    const CASES = [
      ["/bridge?window=toolbar", good, 101],
      ["/bridge?window=toolbar", `http://localhost:${host.port}`, 101],
      ["/bridge?window=toolbar", "http://evil.example", 403],
      ["/bridge?window=toolbar", `http://127.0.0.1:${host.port + 1}`, 403],
      ["/bridge?window=toolbar", `https://127.0.0.1:${host.port}`, 403],
      ["/bridge?window=toolbar", "null", 403],
      ["/bridge?window=toolbar", null, 403],
      ["/bridge?window=nobody", good, 404],
      ["/bridge", good, 404],
      ["/elsewhere?window=toolbar", good, 404],
    ];
    for (const [target, origin, status] of CASES) {
      assert.equal(await upgradeStatus(host.port, target, origin), status, `${target} from ${origin}`);
    }
    const plain = await rawRequest(host.port, { path: "/bridge?window=toolbar" });
    assert.equal(plain.status, 426);
  });

  describe("in a browser", () => {
    let browser;
    before(async () => {
      browser = await launchBrowser();
    });
    after(async () => {
      await browser?.close();
    });

    // A same-origin page without the toolbar script, so the test owns every socket.
    async function blankPage(host) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`${host.origin}/__host/state`);
      return { context, page };
    }

    test("ignores frames it cannot answer, answers the rest by id, and pushes scripts in order", async () => {
      const host = await start();
      const { context, page } = await blankPage(host);
      try {
        const received = await page.evaluate(async () => {
          const url = `ws://${location.host}/bridge?window=toolbar`;
          const open = (socket) => new Promise((resolve) => (socket.onopen = resolve));
          const caller = new WebSocket(url);
          const watcher = new WebSocket(url);
          const frames = { caller: [], watcher: [] };
          caller.onmessage = (event) => frames.caller.push(JSON.parse(event.data));
          watcher.onmessage = (event) => frames.watcher.push(JSON.parse(event.data));
          await Promise.all([open(caller), open(watcher)]);
          for (const frame of [
            "not json",
            "[1, 2]",
            "42",
            JSON.stringify({ method: "ready" }),
            JSON.stringify({ id: "x", method: "ready" }),
            JSON.stringify({ id: 1, method: 42 }),
            JSON.stringify({ id: 2, method: "ready", args: { a: 1 } }),
            JSON.stringify({ id: 3, method: "minimize", args: [true] }),
            JSON.stringify({ kind: "drag" }),
            JSON.stringify({ id: 4, method: "ready" }),
          ]) {
            caller.send(frame);
          }
          await new Promise((resolve) => {
            const check = () => (frames.caller.some((f) => f.id === 4) ? resolve() : setTimeout(check, 20));
            check();
          });
          // A last call, so that any late reply to the frames above would have arrived.
          caller.send(JSON.stringify({ id: 5, method: "no_such_method", args: [] }));
          await new Promise((resolve) => {
            const check = () => (frames.caller.some((f) => f.id === 5) ? resolve() : setTimeout(check, 20));
            check();
          });
          caller.close();
          watcher.close();
          return frames;
        });

        const replies = received.caller.filter((frame) => "id" in frame);
        assert.deepEqual(
          replies.map((frame) => frame.id).sort(),
          [1, 2, 3, 4, 5],
          "only frames with a numeric id are answered"
        );
        // Calls that cannot be made are answered with the error's kind, and nothing else.
        const ERRORS = [
          [1, { kind: "unknown_method", message: "the call names no operation" }],
          [2, { kind: "bad_arguments", message: "arguments are not a list" }],
          [3, { kind: "bad_arguments", message: "takes 0 arguments, got 1" }],
          [5, { kind: "unknown_method", message: "no such operation" }],
        ];
        for (const [id, error] of ERRORS) {
          assert.deepEqual(replies.find((frame) => frame.id === id), { id, error }, `reply ${id}`);
        }
        // A call without "args" is a call without arguments.
        const readyFrame = replies.find((frame) => frame.id === 4);
        assert.deepEqual(Object.keys(readyFrame), ["id", "result"]);
        assert.equal(readyFrame.result.texts.captions.play, "Play");

        // ready pushes its three patches (status, playback, theme) before it answers; every
        // socket of the window gets them, the one that called and the one that did not.
        const evals = (frames) =>
          frames
            .filter((frame) => "eval" in frame)
            .map((frame) => (frame.eval.startsWith('window.__lirevo_apply_state({"theme":') ? "theme" : frame.eval));
        const pushed = [
          'window.__lirevo_apply_state({"status":{"text":"Ready - mark text to read","is_error":false}})',
          'window.__lirevo_apply_state({"playback":{"locked":true}})',
          "theme",
        ];
        assert.deepEqual(evals(received.caller), pushed, "only frame 4 ran ready");
        assert.deepEqual(evals(received.watcher), pushed);
        const order = received.caller.map((frame) => ("eval" in frame ? "eval" : frame.id));
        assert.ok(order.indexOf(4) > order.lastIndexOf("eval"), `the patches come before the reply: ${order}`);
        assert.deepEqual(
          received.watcher.filter((frame) => "id" in frame),
          [],
          "replies go only to the socket that called"
        );

        const window = await host.window();
        assert.equal(window.drag_requests, 1);
        assert.equal(window.minimized, false, "a call with a wrong argument did not act");
        assert.equal(window.connections, 2);
      } finally {
        await context.close();
      }
    });

    test("the bridge's own failures reject: no program, and a window gone before its answer", async () => {
      const host = await start();
      const context = await browser.newContext();
      try {
        // The toolbar's page opened without the bridge parameters runs without the program.
        const alone = await context.newPage();
        await alone.goto(`${host.origin}/index.html`);
        const withoutHost = await alone.evaluate(() =>
          window.lirevo.call("ready").then((r) => ({ result: r }), (e) => ({ kind: e.kind, transport: window.lirevo.transport }))
        );
        assert.deepEqual(withoutHost, { kind: "no_host", transport: null });

        // The bridge in a page of the window: close_app takes the window down before its
        // answer can go out, so the page learns that the connection went.
        const page = await context.newPage();
        await page.goto(`${host.origin}/__host/state?bridge=ws&window=toolbar`);
        await page.addScriptTag({ url: "/js/bridge.js" });
        const gone = await page.evaluate(async () => {
          const settle = (promise) => promise.then((r) => ({ result: r }), (e) => ({ kind: e.kind }));
          const first = await settle(window.lirevo.call("close_app"));
          const after = await settle(window.lirevo.call("ready"));
          return { first, after };
        });
        assert.deepEqual(gone, { first: { kind: "disconnected" }, after: { kind: "disconnected" } });
        const { code } = await host.exited;
        assert.equal(code, 0);
      } finally {
        await context.close();
      }
    });

    test("a script evaluated while no page is connected is dropped", async () => {
      const host = await start();
      const { context, page } = await blankPage(host);
      try {
        // The first socket asks for ready and goes; the second connects only afterwards.
        const late = await page.evaluate(async () => {
          const url = `ws://${location.host}/bridge?window=toolbar`;
          const first = new WebSocket(url);
          await new Promise((resolve) => (first.onopen = resolve));
          const replied = new Promise((resolve) => (first.onmessage = (e) => "id" in JSON.parse(e.data) && resolve()));
          first.send(JSON.stringify({ id: 1, method: "ready", args: [] }));
          await replied;
          first.close();
          await new Promise((resolve) => (first.onclose = resolve));
          const second = new WebSocket(url);
          const frames = [];
          second.onmessage = (event) => frames.push(JSON.parse(event.data));
          await new Promise((resolve) => (second.onopen = resolve));
          second.send(JSON.stringify({ id: 2, method: "no_such_method", args: [] }));
          await new Promise((resolve) => {
            const check = () => (frames.length ? resolve() : setTimeout(check, 20));
            check();
          });
          second.close();
          return frames;
        });
        assert.deepEqual(
          late,
          [{ id: 2, error: { kind: "unknown_method", message: "no such operation" } }],
          "the second socket got no earlier script"
        );
      } finally {
        await context.close();
      }
    });
  });
});

describe("process", () => {
  test("ends by itself when its time limit passes", async () => {
    const host = await start({ timeLimitS: 1 });
    const { code, signal } = await host.exited;
    assert.equal(signal, null);
    assert.equal(code, 124);
  });

  test("ends on SIGTERM", async () => {
    const host = await start();
    await host.state();
    await host.stop();
    const { code, signal } = await host.exited;
    assert.ok(code === 143 || signal === "SIGTERM", `code ${code}, signal ${signal}`);
  });

  const BAD_COMMAND_LINES = [
    ["no web folder", []],
    ["a web folder that does not exist", ["/nonexistent/webui"]],
    ["a file as the web folder", [path.join(WEB_ROOT, "index.html")]],
    ["an unknown option", ["--bogus", WEB_ROOT]],
    ["a time limit that is not a number", ["--time-limit", "soon", WEB_ROOT]],
    ["two web folders", [WEB_ROOT, WEB_ROOT]],
  ];

  test("refuses a bad command line with code 2 and no port", () => {
    for (const [what, args] of BAD_COMMAND_LINES) {
      const run = spawnSync(HOST_BINARY, args, { encoding: "utf8", timeout: 10000 });
      assert.equal(run.status, 2, what);
      assert.equal(run.stdout, "", what);
      assert.notEqual(run.stderr, "", what);
    }
  });
});
