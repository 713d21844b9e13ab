// The OCR dialog's page, driven in Chromium against the real OcrApi on the page host (fake
// picker, grab and recognizer: a screen area reads "Text read from the screen").

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { callsOf, pageSession, waitFor } from "./support/harness.mjs";

const session = pageSession();
const { start, show } = session;
const SCREEN_TEXT = "Text read from the screen";

// Opens the toolbar, presses its OCR button and shows the dialog's page.
async function openOcr(host) {
  const toolbar = await show(host);
  await toolbar.page.waitForSelector('button[data-id="ocr"]');
  await toolbar.page.click('button[data-id="ocr"]');
  const dialog = await show(host, "ocr");
  await dialog.page.waitForFunction(() => document.querySelectorAll("#lang option").length > 0);
  return { toolbar, dialog };
}

describe("OCR dialog page", () => {
  test("builds from its ready record: language list sorted by name, stored language, texts, lang", async () => {
    const host = await start({ settings: { ocr_lang: "de", app_language: "de" } });
    const { dialog } = await openOcr(host);
    const { page, problems } = dialog;
    const options = await page.$$eval("#lang option", (nodes) => nodes.map((n) => [n.value, n.textContent]));
    assert.equal(options.length, 37);
    const names = options.map(([, label]) => label);
    assert.deepEqual(names, [...names].sort());
    assert.equal(await page.$eval("#lang", (s) => s.value), "de");
    assert.equal(await page.getAttribute("html", "lang"), "de");
    // Every control has a name a screen reader can say.
    const unnamed = await page.$$eval("button, select, textarea, input", (nodes) =>
      nodes.filter((n) => {
        const label = n.getAttribute("aria-label") || n.textContent.trim() || (n.labels && n.labels.length && n.labels[0].textContent.trim());
        return !label;
      }).map((n) => n.id));
    assert.deepEqual(unnamed, []);
    assert.deepEqual(problems, []);
  });

  test("screen area from the keyboard: progress while it runs, the text, history, language stored", async () => {
    const host = await start();
    const { dialog } = await openOcr(host);
    const { page, problems } = dialog;

    await page.focus("#lang");
    await page.selectOption("#lang", "fr");
    await waitFor(() => host.settings().ocr_lang === "fr", "ocr_lang stored");

    // The progress line shows while the call is out.
    await page.evaluate(() => {
      window.__progressSeen = false;
      new MutationObserver(() => {
        if (!document.getElementById("progress").hidden) window.__progressSeen = true;
      }).observe(document.getElementById("progress"), { attributes: true });
    });
    await page.focus("#capture");
    await page.keyboard.press("Enter");
    await page.waitForFunction((text) => document.getElementById("text").value === text, SCREEN_TEXT);
    assert.equal(await page.evaluate(() => window.__progressSeen), true);
    assert.equal(await page.$eval("#progress", (p) => p.hidden), true);
    // The call carried the page's choice of language.
    const ocr = await host.window("ocr");
    const capture = ocr.calls.find((c) => c.method === "capture_screen");
    assert.deepEqual(capture.args, ["fr"]);

    await page.waitForFunction((text) => [...document.querySelectorAll("#history button")].some((b) => b.textContent === text), SCREEN_TEXT);
    assert.deepEqual(host.settings().ocr_history.map((e) => e.text), [SCREEN_TEXT]);
    assert.equal(await page.$eval("#history-empty", (p) => p.hidden), true);
    assert.deepEqual(problems, []);
  });

  test("a language without data: the message names it, nothing enters the history", async () => {
    const host = await start({ settings: { ocr_lang: "ja" } });
    const { dialog } = await openOcr(host);
    const { page, problems } = dialog;
    await page.click("#capture");
    await page.waitForFunction(() => document.getElementById("status").getAttribute("data-kind") === "error");
    const status = await page.$eval("#status", (s) => s.textContent);
    assert.match(status, /"ja"/);
    assert.deepEqual(host.settings().ocr_history ?? [], []);
    assert.equal(await page.$eval("#history-empty", (p) => p.hidden), false);
    // The image is kept all the same: saving asks for a place (the host's dialog cancels).
    await page.click("#save");
    const window = await host.waitForCalls("ocr", "save_image");
    assert.deepEqual(callsOf(window, "save_image").map((c) => c.result), [{ cancelled: true }]);
    assert.deepEqual(problems, []);
  });

  test("saving before any capture says there is nothing to save; a cancelled file choice changes nothing", async () => {
    const host = await start();
    const { dialog } = await openOcr(host);
    const { page, problems } = dialog;
    await page.click("#save");
    await page.waitForFunction(() => document.getElementById("status").getAttribute("data-kind") === "error");
    assert.match(await page.$eval("#status", (s) => s.textContent), /Nothing to save yet/);
    await page.click("#open");
    await host.waitForCalls("ocr", "open_file");
    await page.waitForFunction(() => document.getElementById("progress").hidden);
    assert.equal(await page.$eval("#text", (t) => t.value), "");
    assert.deepEqual(problems, []);
  });

  test("read aloud is Stop while it reads, in the interface language, and stops the read", async () => {
    const host = await start({ settings: { app_language: "fr" } });
    const { dialog } = await openOcr(host);
    const { page, problems } = dialog;
    await page.click("#capture");
    await page.waitForFunction((text) => document.getElementById("text").value === text, SCREEN_TEXT);
    const idle = await page.textContent("#speak");
    await page.click("#speak");
    await page.waitForFunction(() => document.getElementById("speak").getAttribute("aria-pressed") === "true");
    assert.equal(await page.textContent("#speak"), "Arrêter");
    await page.click("#speak");
    await page.waitForFunction(() => document.getElementById("speak").getAttribute("aria-pressed") === "false");
    const ocr = await host.waitForCalls("ocr", "stop_speaking");
    assert.equal(callsOf(ocr, "speak").length, 1, "Stop starts nothing");
    assert.equal(await page.textContent("#speak"), idle);
    assert.equal(idle, "Lire à voix haute");
    assert.deepEqual(problems, []);
  });

  test("Escape closes the dialog", async () => {
    const host = await start();
    const { dialog } = await openOcr(host);
    await dialog.page.keyboard.press("Escape");
    await host.waitForWindow("ocr", (w) => !w.alive, "ocr window closed");
  });
});
