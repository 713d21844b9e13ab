// Shared pieces of the page tests: the page host process, the browser, and a page of one
// host window with a record of everything that went wrong in it.

import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, afterEach, before } from "node:test";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..", "..", "..");

export const HOST_BINARY =
  process.env.LIREVO_PAGE_HOST || path.join(repo, "build", "default", "tests", "support", "page_host", "lirevo_page_host");
export const WEB_ROOT = process.env.LIREVO_WEBUI || path.join(repo, "webui");
export const SETTINGS_FILE = "lirevo_settings.json";

// The time limit handed to every host: far above what a case takes, so only a hung case
// meets it, and then the host still ends by itself.
const HOST_TIME_LIMIT_S = 90;

let playwright;
async function loadPlaywright() {
  if (!playwright) {
    try {
      playwright = await import("playwright-core");
    } catch (err) {
      throw new Error(`playwright-core is not installed in tests/pages (run scripts/setup): ${err.message}`);
    }
  }
  return playwright;
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        /* not here */
      }
    }
  }
  return null;
}

export function chromiumPath() {
  const found = process.env.LIREVO_CHROMIUM || findOnPath(["chromium", "chromium-browser"]);
  if (!found) throw new Error("no chromium on PATH (Debian package chromium)");
  return found;
}

// Headless Debian chromium. Playwright turns the sandbox off unless asked; it is only kept
// off for root, who cannot have it.
export async function launchBrowser() {
  const { chromium } = await loadPlaywright();
  const isRoot = typeof process.getuid === "function" && process.getuid() === 0;
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: !isRoot && process.env.LIREVO_CHROMIUM_SANDBOX !== "0",
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// WCAG relative luminance of an sRGB colour (0 to 255 each).
export function luminance(r, g, b) {
  const c = [r, g, b].map((v) => {
    v /= 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// WCAG contrast ratio of two luminances.
export function contrastRatio(a, b) {
  const [hi, lo] = [a, b].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// WCAG contrast of two CSS colours given as rgb()/rgba() (alpha ignored: the pages' text and
// backgrounds are opaque).
export function contrastOf(a, b) {
  const lum = (rgb) => luminance(...rgb.match(/[\d.]+/g).slice(0, 3).map(Number));
  return contrastRatio(lum(a), lum(b));
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns something truthy; that value is the result.
// The calls of one method in a window's description, in the order they were logged.
export function callsOf(window, method) {
  return window.calls.filter((call) => call.method === method);
}

export async function waitFor(probe, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    }
    await sleep(25);
  }
}

// One HTTP request to the host exactly as given: no path normalisation, own headers.
export function rawRequest(port, { method = "GET", path: target = "/", headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: "127.0.0.1", port, method, path: target, headers: { connection: "close", ...headers } },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () =>
          resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString("utf8") })
        );
      }
    );
    request.on("upgrade", (response, socket) => {
      socket.destroy();
      resolve({ status: response.statusCode, headers: response.headers, body: "" });
    });
    request.on("error", reject);
    request.end();
  });
}

// A WebSocket upgrade request with the given Origin (none when null); resolves to the status.
export async function upgradeStatus(port, target, origin) {
  const headers = {
    connection: "Upgrade",
    upgrade: "websocket",
    "sec-websocket-version": "13",
    "sec-websocket-key": Buffer.from("lirevo-page-tests").toString("base64"),
  };
  if (origin !== null) headers.origin = origin;
  const response = await rawRequest(port, { path: target, headers });
  return response.status;
}

// Starts a page host with its own settings folder. `settings`, when given, is written as the
// settings file first; `webRoot` replaces the real web folder; `args` are extra arguments.
export async function startHost({ settings, webRoot = WEB_ROOT, args = [], timeLimitS = HOST_TIME_LIMIT_S } = {}) {
  const settingsDir = fs.mkdtempSync(path.join(os.tmpdir(), "lirevo-pages-"));
  if (settings !== undefined) {
    fs.writeFileSync(path.join(settingsDir, SETTINGS_FILE), JSON.stringify(settings, null, 2));
  }
  const child = spawn(
    HOST_BINARY,
    ["--settings-dir", settingsDir, "--time-limit", String(timeLimitS), ...args, webRoot],
    { stdio: ["ignore", "pipe", "pipe"] }
  );
  let stdout = "";
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => (stderr += text));
  const exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => resolve({ code, signal }));
  });
  let finished = null;
  exited.then((result) => (finished = result));

  const listening = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`page host printed no port; stderr: ${stderr}`)), 10000);
    child.on("error", (err) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${HOST_BINARY}: ${err.message}`));
    });
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (text) => {
      stdout += text;
      const newline = stdout.indexOf("\n");
      if (newline < 0) return;
      clearTimeout(timer);
      const match = /^PORT (\d+)$/.exec(stdout.slice(0, newline));
      if (match) resolve(Number(match[1]));
      else reject(new Error(`first line of the page host is not its port: ${JSON.stringify(stdout)}`));
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`page host ended before listening (code ${code}, signal ${signal}); stderr: ${stderr}`));
    });
  });
  let port;
  try {
    port = await listening;
  } catch (err) {
    if (!finished) child.kill("SIGKILL");
    fs.rmSync(settingsDir, { recursive: true, force: true });
    throw err;
  }
  const origin = `http://127.0.0.1:${port}`;

  const host = {
    port,
    origin,
    settingsDir,
    exited,
    get finished() {
      return finished;
    },
    stderr: () => stderr,
    async state() {
      const response = await fetch(`${origin}/__host/state`);
      if (!response.ok) throw new Error(`/__host/state answered ${response.status}`);
      return response.json();
    },
    async window(name = "toolbar") {
      const state = await host.state();
      const found = state.windows.filter((w) => w.name === name);
      return found.find((w) => w.alive) || found[found.length - 1] || null;
    },
    // Waits until the window's description satisfies `test`; returns that description.
    async waitForWindow(name, test, what) {
      return waitFor(async () => {
        const window = await host.window(name);
        return window && test(window) ? window : null;
      }, what);
    },
    // Waits until the window has logged at least `count` calls of `method`; returns its
    // description. The host logs a call once it is answered, which may come after the state
    // the call pushed or the window it opened or closed.
    async waitForCalls(name, method, count = 1) {
      return host.waitForWindow(name, (w) => callsOf(w, method).length >= count, `${count} ${method} call(s) of ${name}`);
    },
    settings() {
      return JSON.parse(fs.readFileSync(path.join(settingsDir, SETTINGS_FILE), "utf8"));
    },
    log() {
      try {
        return fs.readFileSync(path.join(settingsDir, "lirevo_debug.log"), "utf8");
      } catch {
        return "";
      }
    },
    async stop() {
      if (!finished) {
        child.kill("SIGTERM");
        await exited;
      }
      fs.rmSync(settingsDir, { recursive: true, force: true });
    },
  };
  return host;
}

// Keeps everything that goes wrong in a page of the host at ORIGIN (port PORT): uncaught
// errors, console errors, failed requests, and any request that leaves the host (pages load
// nothing from elsewhere). Returns the list it fills.
export function collectPageProblems(page, { origin, port }) {
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (message) => {
    // Failed loads are reported with their address below.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      problems.push(`console error: ${message.text()}`);
    }
  });
  page.on("response", (response) => {
    // The browser asks for a site icon on its own; the pages name none.
    if (response.status() >= 400 && new URL(response.url()).pathname !== "/favicon.ico") {
      problems.push(`${response.status()} for ${response.url()}`);
    }
  });
  page.on("requestfailed", (request) => {
    // The bridge socket is cut when the window goes; that is not a fault of the page.
    if (!request.url().startsWith(`ws://127.0.0.1:${port}/bridge`)) {
      problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`);
    }
  });
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(`${origin}/`) && !url.startsWith(`ws://127.0.0.1:${port}/`) && !url.startsWith("data:")) {
      problems.push(`request outside the host: ${url}`);
    }
  });
  return problems;
}

// Opens a host window's page in a fresh browser context, with its problems collected.
export async function openWindow(browser, host, name = "toolbar") {
  const window = await host.waitForWindow(name, (w) => w.alive, `window ${name}`);
  const context = await browser.newContext({ viewport: { width: 1280, height: 400 } });
  const page = await context.newPage();
  const problems = collectPageProblems(page, host);
  await page.goto(`${host.origin}${window.url}`);
  return { page, context, problems };
}

// One browser for a test file, and the hosts and pages each case opens, closed after it (with
// the host's output and log kept when the case failed). Call once at the top of a test file.
export function pageSession() {
  let browser;
  let open = [];
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  afterEach(async (t) => {
    const opened = open;
    open = [];
    for (const item of opened) {
      if (item.context) await item.context.close().catch(() => {});
    }
    for (const item of opened) {
      if (item.host) {
        if (t.passed === false) t.diagnostic(`host stderr:\n${item.host.stderr()}\nlog:\n${item.host.log()}`);
        await item.host.stop();
      }
    }
  });
  return {
    async start(options) {
      const host = await startHost(options);
      open.push({ host });
      return host;
    },
    async show(host, name = "toolbar") {
      const view = await openWindow(browser, host, name);
      open.push({ context: view.context });
      return view;
    },
  };
}

