// The tool dialogs' pages at the sizes their windows have: the size a window opens at and the
// least size it can be made. At each, in English and in German (the longest labels), and with
// the recent list open, every control must lie inside the window and the page must not need
// scrolling (with the list open, only the content between header and footer may scroll): a
// control pushed out of the window, or under the footer, cannot be seen or clicked.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pageSession } from "./support/harness.mjs";

const session = pageSession();

// The window table's sizes (width x height of the window's page area).
const DIALOGS = [
  { name: "summary", button: "summarize", sizes: [[520, 580], [460, 520]] },
  { name: "translate", button: "translate", sizes: [[640, 460], [560, 420]] },
  { name: "search", button: "dictionary", sizes: [[520, 580], [400, 340]] },
  { name: "ocr", button: "ocr", sizes: [[520, 480], [440, 420]] },
];

// Eight long entries, so that an open recent list is as tall as it gets.
const LONG = "A sentence that goes on and on about the river and the town and the bridge, ".repeat(3);
function history(fields) {
  return Array.from({ length: 8 }, (_, i) => ({ label: `${i} ${LONG}`.slice(0, 70) + "...", at: 1.7e9 + i, ...fields(i) }));
}
const SETTINGS = {
  summary_history: history((i) => ({ source: `${i} ${LONG}`, summary: LONG })),
  translate_history: history((i) => ({ source: `${i} ${LONG}`, translated: LONG, source_lang: "auto", target_lang: "en" })),
  ocr_history: history((i) => ({ text: `${i} ${LONG}` })),
};

async function open(dialog, language) {
  const host = await session.start({ settings: { ...SETTINGS, app_language: language } });
  const toolbar = await session.show(host);
  await toolbar.page.waitForSelector(`#buttons button[data-id="${dialog.button}"]`);
  await toolbar.page.click(`#buttons button[data-id="${dialog.button}"]`);
  const view = await session.show(host, dialog.name);
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return view;
}

// What lies outside the viewport: the page's own overflow and every visible control.
function outside() {
  const width = window.innerWidth;
  const height = window.innerHeight;
  const out = [];
  const root = document.documentElement;
  if (root.scrollHeight > height + 1) out.push(`page is ${root.scrollHeight} px tall in ${height}`);
  if (root.scrollWidth > width + 1) out.push(`page is ${root.scrollWidth} px wide in ${width}`);
  for (const node of document.querySelectorAll("button, select, textarea, input, .tool-result, .history-list, h1, h2")) {
    const box = node.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue; // not drawn
    // the lists scroll: their entries may lie past the list's box, the list itself may not
    if (node.closest(".history-panel, .history-list") && node.tagName === "BUTTON") continue;
    if (box.left < -0.5 || box.top < -0.5 || box.right > width + 0.5 || box.bottom > height + 0.5) {
      const name = node.id || node.getAttribute("data-text") || node.textContent.trim().slice(0, 20);
      out.push(`${node.tagName.toLowerCase()} ${name} at ${Math.round(box.left)},${Math.round(box.top)}-` +
        `${Math.round(box.right)},${Math.round(box.bottom)}`);
    }
  }
  // The content may only run past its box where it scrolls inside it (nothing drawn under the footer).
  const content = document.querySelector(".dialog-content");
  if (content && content.scrollHeight > content.clientHeight + 1 && getComputedStyle(content).overflowY === "visible") {
    out.push(`content runs ${content.scrollHeight - content.clientHeight} px past its box`);
  }
  return out;
}

// How far the content scrolls inside its box (0: all of it in view at once).
function contentScroll() {
  const content = document.querySelector(".dialog-content");
  return content ? Math.max(0, content.scrollHeight - content.clientHeight) : 0;
}

describe("tool dialogs fit their windows", () => {
  for (const dialog of DIALOGS) {
    for (const language of ["en", "de"]) {
      test(`${dialog.name} (${language}) at its opening and its least size, recent list shut and open`, async () => {
        const { page } = await open(dialog, language);
        for (const [width, height] of dialog.sizes) {
          await page.setViewportSize({ width, height });
          assert.deepEqual(await page.evaluate(outside), [], `at ${width}x${height}`);
          assert.ok((await page.evaluate(contentScroll)) <= 1, `at ${width}x${height} the content needs scrolling`);
          const toggle = page.locator("#history-toggle");
          if (await toggle.count()) {
            await toggle.click();
            await page.waitForSelector("#history:not([hidden])");
            assert.deepEqual(await page.evaluate(outside), [], `at ${width}x${height} with the recent list open`);
            await toggle.click();
            await page.waitForSelector("#history[hidden]", { state: "attached" });
          }
        }
      });
    }
  }
});
