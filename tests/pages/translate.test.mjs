// The translation dialog's page, driven in Chromium against the real TranslateApi on the page
// host, with a loopback stand-in of the translation service: languages and their memory,
// translating, a failing service, swap, recent translations, read-aloud and keyboard use.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";

import { pageSession } from "./support/harness.mjs";

const session = pageSession();
const { start, show } = session;

// The service: "<tl>:" and the words of q spelled backwards, as one sentence of a dj=1 answer
// (a real translation shares no words with its source), unless a case sets `answer`.
function fakeTranslation(tl, q) {
  return `${tl}:` + q.split(" ").map((word) => [...word].reverse().join("")).join(" ");
}
let answer = null;
let requests = [];
let service;
let servicesFile;

before(async () => {
  service = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const form = new URLSearchParams(body);
      requests.push({ path: request.url, sl: form.get("sl"), tl: form.get("tl"), q: form.get("q") });
      const reply = answer ? answer(form) : { status: 200, body: JSON.stringify({ sentences: [{ trans: fakeTranslation(form.get("tl"), form.get("q")), orig: form.get("q") }], src: "en" }) };
      if (reply.stall) return;
      response.writeHead(reply.status, { "content-type": "application/json; charset=UTF-8" });
      response.end(reply.body);
    });
  });
  await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "lirevo-translate-pages-"));
  servicesFile = path.join(dir, "services.json");
  fs.writeFileSync(
    servicesFile,
    JSON.stringify({
      voice: { url: "ws://127.0.0.1:1", trusted_client_token: "0", browser_version: "1.0.0.0" },
      translation: { url: `http://127.0.0.1:${service.address().port}`, client: "gtx" },
    })
  );
  process.env.LIREVO_SERVICES_FILE = servicesFile;
});

after(() => {
  service?.close();
  delete process.env.LIREVO_SERVICES_FILE;
});

beforeEach(() => {
  answer = null;
  requests = [];
});

async function openTranslate(host) {
  const toolbar = await show(host);
  await toolbar.page.waitForSelector('#buttons button[data-id="translate"]');
  await toolbar.page.click('#buttons button[data-id="translate"]');
  const view = await show(host, "translate");
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return { toolbar, ...view };
}

const TEXT = "The quick reader finds every word";

describe("translation dialog", () => {
  test("offers automatic detection and the 37 languages, and keeps the last pair", async () => {
    const host = await start({ settings: { translate_source_lang: "de", translate_target_lang: "fr" } });
    const { page, problems, toolbar } = await openTranslate(host);
    const sources = await page.$$eval("#source-lang option", (nodes) => nodes.map((n) => [n.value, n.textContent]));
    const targets = await page.$$eval("#target-lang option", (nodes) => nodes.map((n) => n.value));
    assert.deepEqual(sources[0], ["auto", "Auto-detect"]);
    assert.equal(sources.length, 38);
    assert.deepEqual(sources[1], ["ar", "Arabic"]);
    assert.deepEqual(sources.at(-1), ["cy", "Welsh"]);
    assert.equal(targets.length, 37);
    assert.equal(await page.inputValue("#source-lang"), "de");
    assert.equal(await page.inputValue("#target-lang"), "fr");

    await page.selectOption("#target-lang", "es");
    await host.waitForCalls("translate", "persist_langs");
    const settings = host.settings();
    assert.equal(settings.translate_source_lang, "de");
    assert.equal(settings.translate_target_lang, "es");

    await toolbar.page.click('#buttons button[data-id="translate"]');
    const state = await host.state();
    assert.equal(state.windows.filter((w) => w.name === "translate" && w.alive).length, 1);
    assert.deepEqual(problems, []);
  });

  test("translates, records the result, and loads it back from the recent list", async () => {
    const host = await start();
    const { page, problems } = await openTranslate(host);
    await page.selectOption("#target-lang", "de");
    await page.fill("#source", TEXT);
    await page.click("#translate");
    await page.waitForFunction(() => document.getElementById("translation").textContent.length > 0);
    assert.equal(await page.textContent("#translation"), fakeTranslation("de", TEXT));
    assert.deepEqual(requests.map((r) => [r.sl, r.tl, r.q]), [["auto", "de", TEXT]]);
    const stored = host.settings().translate_history;
    assert.equal(stored.length, 1);
    assert.deepEqual([stored[0].source, stored[0].translated, stored[0].source_lang, stored[0].target_lang], [TEXT, fakeTranslation("de", TEXT), "auto", "de"]);

    await page.fill("#source", "");
    await page.click("#history-toggle");
    await page.waitForSelector("#history-list button");
    await page.click("#history-list button");
    await page.waitForFunction(() => document.getElementById("source").value.length > 0);
    assert.equal(await page.inputValue("#source"), TEXT);
    assert.equal(await page.inputValue("#target-lang"), "de");
    assert.deepEqual(problems, []);
  });

  test("an answer that repeats the source is asked for once more", async () => {
    const host = await start();
    const { page } = await openTranslate(host);
    answer = (form) => ({ status: 200, body: JSON.stringify({ sentences: [{ trans: form.get("q") }], src: "en" }) });
    await page.fill("#source", TEXT);
    await page.click("#translate");
    await page.waitForFunction(() => document.getElementById("translation").textContent.length > 0);
    assert.equal(requests.length, 2, "one retry");
    assert.equal(await page.textContent("#translation"), TEXT);
  });

  for (const [name, reply] of [
    ["refuses (429)", { status: 429, body: "{}" }],
    ["fails (500)", { status: 500, body: "oops" }],
    ["answers another shape", { status: 200, body: JSON.stringify([[["Hallo"]], null, "en"]) }],
    ["answers what is not JSON", { status: 200, body: "<html>busy</html>" }],
  ]) {
    test(`a service that ${name} shows that it answered with an error and records nothing`, async () => {
      const host = await start();
      const { page, problems } = await openTranslate(host);
      answer = () => reply;
      await page.fill("#source", TEXT);
      await page.click("#translate");
      await page.waitForFunction(() => document.getElementById("status").getAttribute("data-kind") === "error");
      assert.equal(await page.textContent("#status"), "The service answered with an error");
      assert.equal(await page.textContent("#translation"), "");
      // The program failed the call: the page's promise was rejected as failed, not given null.
      const logged = await host.waitForCalls("translate", "translate");
      assert.equal(logged.calls.find((c) => c.method === "translate").error.kind, "failed");
      const rejected = await page.evaluate((text) =>
        window.lirevo.call("translate", text, "en", "de").then((r) => ({ result: r }), (e) => ({ kind: e.kind }))
      , TEXT);
      assert.deepEqual(rejected, { kind: "failed" });
      const saved = fs.existsSync(path.join(host.settingsDir, "lirevo_settings.json")) ? host.settings() : {};
      assert.equal((saved.translate_history ?? []).length, 0);
      // The page still works: the next request goes out again.
      answer = null;
      await page.click("#translate");
      await page.waitForFunction(() => document.getElementById("translation").textContent.length > 0);
      assert.deepEqual(problems, [], "the page handled the failed call");
    });
  }

  test("a service nobody answers at says there is no connection, in the interface language", async () => {
    const closed = path.join(path.dirname(servicesFile), "closed.json");
    fs.writeFileSync(closed, JSON.stringify({ translation: { url: "http://127.0.0.1:1", client: "gtx" } }));
    process.env.LIREVO_SERVICES_FILE = closed;
    try {
      for (const [language, shown] of [
        ["en", "No connection - check your network"],
        ["fr", "Pas de connexion - vérifiez votre réseau"],
      ]) {
        const host = await start({ settings: { app_language: language } });
        const { page, problems } = await openTranslate(host);
        await page.fill("#source", TEXT);
        await page.click("#translate");
        await page.waitForFunction(() => document.getElementById("status").getAttribute("data-kind") === "error");
        assert.equal(await page.textContent("#status"), shown);
        assert.equal(await page.textContent("#translation"), "");
        assert.deepEqual(problems, []);
      }
    } finally {
      process.env.LIREVO_SERVICES_FILE = servicesFile;
    }
  });

  test("swap exchanges the languages and moves the translation into the source", async () => {
    const host = await start({ settings: { translate_source_lang: "en", translate_target_lang: "de" } });
    const { page } = await openTranslate(host);
    await page.fill("#source", TEXT);
    await page.click("#translate");
    await page.waitForFunction(() => document.getElementById("translation").textContent.length > 0);
    await page.click("#swap");
    assert.equal(await page.inputValue("#source-lang"), "de");
    assert.equal(await page.inputValue("#target-lang"), "en");
    assert.equal(await page.inputValue("#source"), fakeTranslation("de", TEXT));
    assert.equal(await page.textContent("#translation"), "");
    // With automatic detection there is nothing to swap.
    await page.selectOption("#source-lang", "auto");
    assert.equal(await page.getAttribute("#swap", "aria-disabled"), "true");
    await page.click("#swap", { force: true });
    assert.equal(await page.inputValue("#source-lang"), "auto");
  });

  test("reads the translation aloud, keyboard only, and Escape closes", async () => {
    const host = await start();
    const { page, problems } = await openTranslate(host);
    assert.equal(await page.evaluate(() => document.activeElement.id), "source");
    await page.keyboard.type(TEXT);
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => document.getElementById("translation").textContent.length > 0);
    await page.focus("#read-translation");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("read-translation").getAttribute("aria-pressed") === "true");
    const window = await host.waitForCalls("translate", "speak_with_highlight");
    const call = window.calls.find((c) => c.method === "speak_with_highlight");
    assert.equal(call.args[0], fakeTranslation("en", TEXT));
    assert.equal(await page.textContent("#read-translation"), "Stop");
    assert.equal(await page.getAttribute("#read-translation", "aria-label"), "Stop: Translation");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("read-translation").getAttribute("aria-pressed") === "false");
    await host.waitForCalls("translate", "stop_speaking");
    assert.equal(await page.textContent("#read-translation"), "Read aloud");
    await page.keyboard.press("Escape");
    await host.waitForWindow("translate", (w) => !w.alive, "the translate window to close");
    assert.deepEqual(problems, []);
  });
});
