// Bridge calls under load: the toolbar page in Chromium calls the real toolbar API on the page
// host (fake platform) at a fixed rate for a number of minutes, checks every answer, and the
// page host's resident memory, open descriptors, threads and files are sampled every minute.
//
//   node bench/bridge_load.mjs [--minutes N] [--rate CALLS_PER_SECOND] [--sample-seconds S]
//                              [--distinct-unknown] [--json FILE]
//
// Defaults: 10 minutes, 50 calls a second, a sample every 60 s. Needs the page host
// (build/default/tests/support/page_host/lirevo_page_host, or LIREVO_PAGE_HOST), Debian's
// chromium and playwright-core in tests/pages/node_modules. No display.
//
// The calls, issued one every 1/rate seconds from inside the page through window.lirevo.call:
// - a checked lane, one step at a time: set_speed(v) then ready() must report speed v;
//   set_volume(v) then ready() must report volume v; set_speed("fast") (a wrong argument)
//   must fail as bad_arguments and leave the speed as it was;
// - whenever the checked lane is waiting for its answer, a free call, many in flight at once:
//   get_reading_history (equal to the first answer), load_voices (equal to the first answer),
//   track_last_external_window (null), an unknown method (fails as unknown_method; with --distinct-unknown a new
//   name of a thousand characters every time, as a page gone wrong might send).
// Exit status 1 when any answer was wrong, a call went unanswered for 10 s, or the page failed.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  HOST_BINARY,
  WEB_ROOT,
  collectPageProblems,
  launchBrowser,
  sleep,
  waitFor,
} from "../tests/pages/support/harness.mjs";

function parseArgs(argv) {
  const options = { minutes: 10, rate: 50, sampleSeconds: 60, json: null, distinctUnknown: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === "--minutes") options.minutes = Number(value());
    else if (arg === "--rate") options.rate = Number(value());
    else if (arg === "--sample-seconds") options.sampleSeconds = Number(value());
    else if (arg === "--json") options.json = value();
    else if (arg === "--distinct-unknown") options.distinctUnknown = true;
    else if (arg === "--help" || arg === "-h") {
      console.log(fs.readFileSync(fileURLToPath(import.meta.url), "utf8").split("\n").slice(0, 20).join("\n"));
      process.exit(0);
    } else throw new Error(`unknown argument ${arg}`);
  }
  if (!(options.minutes > 0) || !(options.rate > 0) || !(options.sampleSeconds > 0)) {
    throw new Error("--minutes, --rate and --sample-seconds must be positive");
  }
  return options;
}

function countEntries(dir) {
  let count = 0;
  const walk = (d) => {
    let entries;
    try {
      entries = fs.readdirSync(d, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      count++;
      if (entry.isDirectory()) walk(path.join(d, entry.name));
    }
  };
  walk(dir);
  return count;
}

function sampleProcess(pid, dirs) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? NaN);
  return {
    rss_kib: field("VmRSS"),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: field("Threads"),
    files: dirs.reduce((sum, dir) => sum + countEntries(dir), 0),
  };
}

// Runs inside the page: the load itself. Progress is kept in window.__load for the sampler.
async function pageLoad({ seconds, rate, stuckMs, distinctUnknown }) {
  // A failed call settles as {failed: kind}, so that the checks below see what it was.
  const call = (...args) => window.lirevo.call(...args).then(null, (err) => ({ failed: err.kind }));
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const stats = {
    issued: 0,
    answered: 0,
    wrong: 0,
    stuck: 0,
    inFlight: 0,
    maxInFlight: 0,
    byMethod: {},
    failures: [],
    latencies: [],
    done: false,
  };
  window.__load = stats;
  const fail = (what) => {
    stats.wrong++;
    if (stats.failures.length < 20) stats.failures.push(what);
  };
  const timed = async (method, ...args) => {
    stats.issued++;
    const key = method.startsWith("no_such_method") ? "no_such_method" : method;
    stats.byMethod[key] = (stats.byMethod[key] || 0) + 1;
    stats.inFlight++;
    stats.maxInFlight = Math.max(stats.maxInFlight, stats.inFlight);
    const start = performance.now();
    let timer;
    const watchdog = new Promise((resolve) => {
      timer = setTimeout(() => resolve("__stuck__"), stuckMs);
    });
    const result = await Promise.race([call(method, ...args), watchdog]);
    clearTimeout(timer);
    stats.inFlight--;
    if (result === "__stuck__") {
      stats.stuck++;
      if (stats.failures.length < 20) stats.failures.push(`${method} unanswered for ${stuckMs} ms`);
      return undefined;
    }
    stats.answered++;
    const ms = performance.now() - start;
    if (stats.latencies.length < 200000) stats.latencies.push(ms);
    return result;
  };

  const history0 = await timed("get_reading_history");
  const voices0 = await timed("load_voices");
  const first = await timed("ready");
  let speed = first && first.speed;
  let volume = first && first.volume;
  if (typeof speed !== "number" || typeof volume !== "number") fail(`ready answered ${JSON.stringify(first)}`);

  let step = 0;
  const checkedStep = async () => {
    const kind = step++ % 3;
    if (kind === 0) {
      const want = 80 + ((step * 37) % 220);
      const r1 = await timed("set_speed", want);
      if (r1 !== null) fail(`set_speed answered ${JSON.stringify(r1)}`);
      const r = await timed("ready");
      if (!r || r.speed !== want) fail(`speed ${want} read back as ${JSON.stringify(r && r.speed)}`);
      else speed = want;
    } else if (kind === 1) {
      const want = (step * 13) % 101;
      const r1 = await timed("set_volume", want);
      if (r1 !== null) fail(`set_volume answered ${JSON.stringify(r1)}`);
      const r = await timed("ready");
      if (!r || r.volume !== want) fail(`volume ${want} read back as ${JSON.stringify(r && r.volume)}`);
      else volume = want;
    } else {
      const r1 = await timed("set_speed", "fast");
      if (r1?.failed !== "bad_arguments") fail(`set_speed("fast") answered ${JSON.stringify(r1)}`);
      const r = await timed("ready");
      if (!r || r.speed !== speed || r.volume !== volume) {
        fail(`after a wrong argument ready said ${JSON.stringify(r && [r.speed, r.volume])}, want ${speed}/${volume}`);
      }
    }
  };
  const freeCalls = [
    async () => {
      const r = await timed("get_reading_history");
      if (r !== undefined && !same(r, history0)) fail(`get_reading_history changed: ${JSON.stringify(r).slice(0, 200)}`);
    },
    async () => {
      const r = await timed("load_voices");
      if (r !== undefined && !same(r, voices0)) fail(`load_voices changed: ${JSON.stringify(r).slice(0, 200)}`);
    },
    async () => {
      const r = await timed("track_last_external_window");
      if (r !== undefined && r !== null) fail(`track_last_external_window answered ${JSON.stringify(r)}`);
    },
    async () => {
      // A distinct name each time with --distinct-unknown (a page sending names it makes up).
      const name = distinctUnknown ? `no_such_method_${stats.issued}_${"x".repeat(1000)}` : "no_such_method";
      const r = await timed(name, 1, "two");
      if (r !== undefined && r?.failed !== "unknown_method") fail(`an unknown method answered ${JSON.stringify(r)}`);
    },
  ];

  // The checked lane runs one step (two calls) at a time; each tick starts its next call when it
  // is idle and a free call otherwise, so the total rate is the tick rate.
  let checkedBusy = false;
  let free = 0;
  const pending = new Set();
  const track = (promise) => {
    pending.add(promise);
    promise.finally(() => pending.delete(promise));
  };
  const period = 1000 / rate;
  const start = performance.now();
  const end = start + seconds * 1000;
  let ticks = 0;
  while (performance.now() < end) {
    if (!checkedBusy) {
      checkedBusy = true;
      track(checkedStep().finally(() => (checkedBusy = false)));
      ticks++; // a step is two calls: it takes two ticks
      ticks++;
    } else {
      track(freeCalls[free++ % freeCalls.length]());
      ticks++;
    }
    const next = start + ticks * period;
    const wait = next - performance.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  }
  await Promise.all([...pending]);
  stats.seconds = (performance.now() - start) / 1000;
  stats.done = true;
  return stats;
}

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const seconds = Math.round(options.minutes * 60);
  const settingsDir = fs.mkdtempSync(path.join(os.tmpdir(), "lirevo-bridge-load-"));
  const tmpBefore = new Set(fs.readdirSync(os.tmpdir()).filter((n) => n.startsWith("lirevo-page-host-")));
  const child = spawn(
    process.env.LIREVO_PAGE_HOST || HOST_BINARY,
    ["--settings-dir", settingsDir, "--time-limit", String(seconds + 120), process.env.LIREVO_WEBUI || WEB_ROOT],
    { stdio: ["ignore", "pipe", "pipe"] }
  );
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => (stderr += text));
  let exited = null;
  child.on("exit", (code, signal) => (exited = { code, signal }));
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (text) => {
      out += text;
      const match = /^PORT (\d+)\n/.exec(out);
      if (match) resolve(Number(match[1]));
    });
    child.on("exit", () => reject(new Error(`page host ended: ${stderr}`)));
    setTimeout(() => reject(new Error("page host printed no port")), 10000);
  });
  const origin = `http://127.0.0.1:${port}`;
  const hostRoot = fs
    .readdirSync(os.tmpdir())
    .filter((n) => n.startsWith("lirevo-page-host-") && !tmpBefore.has(n))
    .map((n) => path.join(os.tmpdir(), n));
  const dirs = [settingsDir, ...hostRoot];

  const browser = await launchBrowser();
  let problems = [];
  let code = 0;
  const samples = [];
  let result;
  try {
    const toolbar = await waitFor(async () => {
      const state = await (await fetch(`${origin}/__host/state`)).json();
      return state.windows.find((w) => w.name === "toolbar" && w.alive);
    }, "the toolbar window");
    const context = await browser.newContext({ viewport: { width: 1280, height: 400 } });
    const page = await context.newPage();
    problems = collectPageProblems(page, { origin, port });
    await page.goto(`${origin}${toolbar.url}`);
    await page.waitForFunction(() => document.querySelectorAll("#buttons button[data-id]").length > 0);
    await sleep(1000);

    const sample = async (label) => {
      const stats = await page.evaluate(() => {
        const s = window.__load;
        return s ? { issued: s.issued, answered: s.answered, wrong: s.wrong, stuck: s.stuck } : null;
      });
      const row = { label, ...sampleProcess(child.pid, dirs), ...(stats || { issued: 0, answered: 0, wrong: 0, stuck: 0 }) };
      samples.push(row);
      console.log(
        `${label.padEnd(6)} rss ${(row.rss_kib / 1024).toFixed(1)} MiB  fds ${row.fds}  threads ${row.threads}  files ${row.files}  ` +
          `calls ${row.answered}/${row.issued}  wrong ${row.wrong}  stuck ${row.stuck}`
      );
    };
    await sample("start");
    const running = page.evaluate(pageLoad, {
      seconds,
      rate: options.rate,
      stuckMs: 10000,
      distinctUnknown: options.distinctUnknown,
    });
    let finished = false;
    running.then(
      () => (finished = true),
      () => (finished = true)
    );
    for (let minute = 1; ; minute++) {
      const due = Date.now() + options.sampleSeconds * 1000;
      while (!finished && Date.now() < due) await sleep(200);
      if (finished) break;
      await sample(`${Math.round((minute * options.sampleSeconds) / 6) / 10} min`);
    }
    result = await running;
    await sample("end");
    await context.close();
  } finally {
    await browser.close();
    if (!exited) child.kill("SIGTERM");
  }

  const latencies = result.latencies.sort((a, b) => a - b);
  const summary = {
    minutes: options.minutes,
    rate_target: options.rate,
    seconds: result.seconds,
    issued: result.issued,
    answered: result.answered,
    rate: result.issued / result.seconds,
    wrong: result.wrong,
    stuck: result.stuck,
    max_in_flight: result.maxInFlight,
    latency_ms: { p50: percentile(latencies, 50), p99: percentile(latencies, 99), max: latencies[latencies.length - 1] },
    by_method: result.byMethod,
    failures: result.failures,
    page_problems: problems,
    host_exit_early: exited,
    samples,
  };
  console.log(
    `${summary.issued} calls in ${summary.seconds.toFixed(1)} s (${summary.rate.toFixed(1)}/s), ` +
      `${summary.wrong} wrong, ${summary.stuck} unanswered, latency p50 ${summary.latency_ms.p50.toFixed(2)} ms ` +
      `p99 ${summary.latency_ms.p99.toFixed(2)} ms max ${summary.latency_ms.max.toFixed(1)} ms, at most ${summary.max_in_flight} in flight`
  );
  console.log(`by method: ${JSON.stringify(summary.by_method)}`);
  for (const failure of summary.failures) console.log(`FAIL ${failure}`);
  for (const problem of problems) console.log(`PAGE ${problem}`);
  if (exited) console.log(`page host ended during the run: ${JSON.stringify(exited)}\n${stderr}`);
  if (options.json) fs.writeFileSync(options.json, JSON.stringify(summary, null, 2));
  fs.rmSync(settingsDir, { recursive: true, force: true });
  if (summary.wrong || summary.stuck || problems.length || exited) code = 1;
  process.exit(code);
}

main().catch((err) => {
  console.error(`bridge_load: ${err.stack || err}`);
  process.exit(2);
});
