// The summary dialog's page, driven in Chromium against the real SummaryApi on the page host:
// opened from the toolbar, summarizing, the recent list, read-aloud and its word mark, copy,
// keyboard use and the names screen readers get.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { callsOf, pageSession, waitFor } from "./support/harness.mjs";

const session = pageSession();
const { start, show } = session;

const TEXT =
  "Reading tools help people read long documents. The weather was mild on Tuesday. " +
  "Good reading tools read documents aloud for people. Cats sleep most of the afternoon. " +
  "A summary picks the central sentences of documents.";

async function openSummary(host, settings) {
  const toolbar = await show(host);
  await toolbar.page.waitForSelector('#buttons button[data-id="summarize"]');
  await toolbar.page.click('#buttons button[data-id="summarize"]');
  const view = await show(host, "summary");
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return { toolbar, ...view };
}

describe("summary dialog", () => {
  test("opens once from the toolbar, in the interface language, with every control named", async () => {
    const host = await start({ settings: { app_language: "de" } });
    const { page, problems, toolbar } = await openSummary(host);
    assert.equal(await page.getAttribute("html", "lang"), "de");
    // German texts come from the built-in table where it has them, else the English text
    // stands (the host's translation service refuses): the page shows what `ready` sent.
    const ready = await page.evaluate(() => window.LirevoDialog.text("close"));
    assert.equal(await page.textContent("#close"), ready);

    const unnamed = await page.$$eval("button, textarea, input, select, [role=region]", (nodes) =>
      nodes
        .filter((node) => node.offsetParent !== null)
        .filter((node) => {
          const label = node.getAttribute("aria-label") || node.getAttribute("aria-labelledby") || node.labels?.length;
          return !label && !node.textContent.trim();
        })
        .map((node) => node.id)
    );
    assert.deepEqual(unnamed, []);

    // A second press of the toolbar button shows the same window: still one.
    await toolbar.page.click('#buttons button[data-id="summarize"]');
    const state = await host.state();
    assert.equal(state.windows.filter((w) => w.name === "summary" && w.alive).length, 1);
    assert.deepEqual(problems, []);
  });

  test("summarizes with the chosen count, records the result and loads it back from the list", async () => {
    const host = await start();
    const { page, problems } = await openSummary(host);
    await page.fill("#source", TEXT);
    await page.fill("#count", "2");
    await page.click("#summarize");
    await page.waitForFunction(() => document.getElementById("summary").textContent.length > 0);
    const summary = await page.textContent("#summary");
    assert.equal(summary.split(/(?<=[.!?]) /).length, 2, summary);
    const window = await host.window("summary");
    assert.deepEqual(callsOf(window, "summarize").at(-1).args, [TEXT, 2]);

    const stored = host.settings().summary_history;
    assert.equal(stored.length, 1);
    assert.equal(stored[0].summary, summary);
    assert.equal(stored[0].label, TEXT.slice(0, 70) + "...");

    // The count stays within its range.
    await page.fill("#count", "500");
    await page.dispatchEvent("#count", "change");
    assert.equal(await page.inputValue("#count"), "20");

    // Recent: the entry is a button; choosing it fills both panes again.
    await page.fill("#source", "");
    await page.click("#history-toggle");
    await page.waitForSelector("#history-list button");
    assert.equal(await page.getAttribute("#history-toggle", "aria-expanded"), "true");
    assert.equal(await page.evaluate(() => document.activeElement.closest("#history-list") !== null), true);
    assert.match(await page.textContent("#history-list button .history-label"), /^Reading tools help/);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("source").value.length > 0);
    assert.equal(await page.inputValue("#source"), TEXT);
    assert.equal(await page.textContent("#summary"), summary);
    assert.equal(await page.isHidden("#history"), true);
    assert.deepEqual(problems, []);
  });

  test("a blank text asks for text, and nothing is recorded", async () => {
    const host = await start();
    const { page } = await openSummary(host);
    await page.fill("#source", "   \n ");
    await page.click("#summarize");
    assert.equal(await page.textContent("#status"), "Type or paste text above, then summarize.");
    assert.equal(callsOf(await host.window("summary"), "summarize").length, 0);
  });

  test("a read stopped elsewhere gives its Stop button back, in the interface language", async () => {
    const host = await start({ settings: { app_language: "de" } });
    const { page, problems, toolbar } = await openSummary(host);
    await page.fill("#source", TEXT);
    await page.click("#read-source");
    await page.waitForFunction(() => document.getElementById("read-source").getAttribute("aria-pressed") === "true");
    assert.equal(await page.textContent("#read-source"), "Stopp");
    assert.equal(await page.getAttribute("#read-source", "aria-label"), "Stopp: Original");
    // The toolbar's Stop (unlocked while the dialog reads) ends the read.
    await toolbar.page.waitForSelector('#buttons button[data-id="stop"]:not([aria-disabled="true"])');
    await toolbar.page.click('#buttons button[data-id="stop"]');
    await page.waitForFunction(() => document.getElementById("read-source").getAttribute("aria-pressed") === "false");
    assert.equal(await page.textContent("#read-source"), "Vorlesen");
    assert.equal(callsOf(await host.window("summary"), "stop_speaking").length, 0);
    assert.deepEqual(problems, []);
  });

  test("read-aloud starts and stops speech and marks the spoken word from the patches", async () => {
    const host = await start();
    const { page, problems } = await openSummary(host);
    await page.fill("#source", TEXT);
    await page.click("#summarize");
    await page.waitForFunction(() => document.getElementById("summary").textContent.length > 0);

    await page.click("#read-summary");
    // The host's voices are offline, so the local voice reads (20 s in the host): the page
    // shows the button pressed while the program says speech plays.
    await page.waitForFunction(() => document.getElementById("read-summary").getAttribute("aria-pressed") === "true");
    assert.equal(await page.getAttribute("#read-source", "aria-pressed"), "false");
    const window = await host.waitForCalls("summary", "speak_with_highlight");
    assert.equal(callsOf(window, "speak_with_highlight").length, 1);
    // While it reads the button is Stop; the other one still offers to read.
    assert.equal(await page.textContent("#read-summary"), "Stop");
    assert.equal(await page.getAttribute("#read-summary", "aria-label"), "Stop: Summary");
    assert.equal(await page.textContent("#read-source"), "Read aloud");
    // The same button again stops it; the end patch releases the button.
    await page.click("#read-summary");
    await page.waitForFunction(() => document.getElementById("read-summary").getAttribute("aria-pressed") === "false");
    assert.equal(callsOf(await host.waitForCalls("summary", "stop_speaking"), "stop_speaking").length, 1);
    assert.equal(callsOf(await host.window("summary"), "speak_with_highlight").length, 1, "Stop starts nothing");
    assert.equal(await page.textContent("#read-summary"), "Read aloud");
    assert.equal(await page.getAttribute("#read-summary", "aria-label"), "Read aloud: Summary");

    // Word marks: a chunk whose words started a moment ago marks the latest due word; words
    // the text does not hold are skipped; the end clears the mark.
    const marked = await page.evaluate(() => {
      const words = [
        { text: "Reading", start: 0, duration: 0.2 },
        { text: "zzz-not-there", start: 0.1, duration: 0.2 },
        { text: "tools", start: 0.2, duration: 0.2 },
        { text: "later", start: 30, duration: 0.2 },
      ];
      window.__lirevo_apply_state({ read_highlight: { active: true, words, chunk_start_ms: Date.now() - 500 } });
      const mark = document.querySelector("#summary mark.read-word");
      return mark ? mark.textContent : null;
    });
    assert.equal(marked, "tools");
    await page.evaluate(() => window.__lirevo_apply_state({ read_highlight: { active: false } }));
    assert.equal(await page.$("#summary mark"), null);
    assert.match(await page.textContent("#summary"), /^Reading tools/);
    assert.deepEqual(problems, []);
  });

  test("copy puts the summary on the clipboard", async () => {
    const host = await start();
    const { page, context } = await openSummary(host);
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
    await page.fill("#source", TEXT);
    await page.click("#summarize");
    await page.waitForFunction(() => document.getElementById("summary").textContent.length > 0);
    const summary = await page.textContent("#summary");
    await page.click("#copy");
    const copied = await waitFor(() => page.evaluate(() => navigator.clipboard.readText()), "the clipboard");
    assert.equal(copied, summary);
  });

  test("works from the keyboard alone with a visible focus, and Escape closes the window", async () => {
    const host = await start();
    const { page } = await openSummary(host);
    assert.equal(await page.evaluate(() => document.activeElement.id), "source");
    await page.keyboard.type(TEXT);
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => document.getElementById("summary").textContent.length > 0);

    const order = [];
    for (let i = 0; i < 9; i++) {
      await page.keyboard.press("Tab");
      order.push(
        await page.evaluate(() => {
          const node = document.activeElement;
          const style = getComputedStyle(node);
          return { id: node.id, outline: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2 };
        })
      );
    }
    const ids = order.map((o) => o.id);
    for (const id of ["count", "read-source", "summarize", "summary", "read-summary", "copy", "close"]) {
      assert.ok(ids.includes(id), `${id} is reached by Tab (${ids.join(", ")})`);
    }
    // (Past the last control the focus leaves the page for the browser's own chrome.)
    assert.ok(order.filter((o) => o.id !== "").every((o) => o.outline), JSON.stringify(order));

    await page.keyboard.press("Escape");
    await host.waitForWindow("summary", (w) => !w.alive, "the summary window to close");
  });
});
