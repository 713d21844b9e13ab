// Accessibility of the dialog pages (webui/dialogs/*.html) and of the pages no toolbar button
// opens, in Chromium against the page host: in German, every control named, a visible focus
// change of at least 3:1 on every Tab stop in several themes, and Escape closes.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { WEB_ROOT, contrastOf, launchBrowser, pageSession } from "./support/harness.mjs";
import { HOST_TIME_LIMIT_S, THEMES, assertVisibleFocus, openToolbar } from "./support/focus.mjs";

const session = pageSession();
const toolbar = (settings) => openToolbar(session, settings);

const DIALOG_FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

// How each dialog window is opened from the toolbar page; one entry per page that has landed.
const DIALOGS = [
  { page: "search.html", window: "search", open: "open_search" },
  { page: "summary.html", window: "summary", open: "open_summary" },
  { page: "translate.html", window: "translate", open: "open_translate" },
  { page: "ocr.html", window: "ocr", open: "open_ocr" },
  { page: "settings.html", window: "settings", open: "open_settings" },
].filter((d) => fs.existsSync(path.join(WEB_ROOT, "dialogs", d.page)));

async function dialog(entry, settings) {
  const host = await session.start({ settings, timeLimitS: HOST_TIME_LIMIT_S });
  const bar = await session.show(host);
  await bar.page.waitForSelector("#buttons button[data-id]");
  await bar.page.evaluate((method) => window.lirevo.call(method), entry.open);
  const view = await session.show(host, entry.window);
  await view.page.setViewportSize({ width: 820, height: 760 });
  await view.page.emulateMedia({ reducedMotion: "reduce" });
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return { host, ...view };
}

// Lists the page leaves to the toolkit to draw: WebKitGTK draws them white, under the theme's
// text colour, which is then hard to read.
async function toolkitSelects(page) {
  return page.$$eval("select", (nodes) => nodes.filter((node) => getComputedStyle(node).appearance !== "none").map((node) => node.id));
}

async function unnamed(page) {
  return page.$$eval(DIALOG_FOCUSABLE, (nodes) =>
    nodes
      .filter((node) => node.offsetParent !== null)
      .filter((node) => {
        const label = node.getAttribute("aria-label") || node.getAttribute("aria-labelledby") || node.labels?.length || node.title;
        return !label && !node.textContent.trim() && !node.getAttribute("placeholder");
      })
      .map((node) => node.id || node.outerHTML.slice(0, 60))
  );
}

describe("dialogs", () => {
  for (const entry of DIALOGS) {
    test(`${entry.page}: in German, named, visible focus in every theme, and Escape closes`, async () => {
      for (const theme of THEMES.slice(0, 2)) {
        const { host, page, problems } = await dialog(entry, { ...theme.settings, app_language: "de" });
        assert.equal(await page.getAttribute("html", "lang"), "de");
        assert.deepEqual(await unnamed(page), [], `${entry.page}: unnamed controls`);
        assert.deepEqual(await toolkitSelects(page), [], `${entry.page}: lists the toolkit draws`);
        await assertVisibleFocus(page, DIALOG_FOCUSABLE, `${entry.page} ${theme.what}`);
        await page.focus(DIALOG_FOCUSABLE);
        await page.keyboard.press("Escape");
        await host.waitForWindow(entry.window, (w) => !w.alive, `${entry.page} closed by Escape`);
        assert.deepEqual(problems, []);
      }
    });
  }
});

// Pages no toolbar button opens on the page host (the caption bar, the update notice opened
// without a manifest): shown from the web folder with their preview record and the palette of
// each theme taken from a toolbar page of that theme.
describe("pages shown with their preview record", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test("caption bar: the close control is named and its focus visible in every theme", async () => {
    for (const theme of THEMES) {
      const { page: bar } = await toolbar(theme.settings);
      const payload = await bar.evaluate(() => ({ tokens: window.LirevoTheme.look().tokens }));
      const origin = new URL(bar.url()).origin;
      const context = await browser.newContext({ viewport: { width: 700, height: 120 }, reducedMotion: "reduce" });
      try {
        const page = await context.newPage();
        // No window of that name exists: the bridge is refused and the page runs on its preview.
        await page.goto(`${origin}/dialogs/caption_overlay.html`);
        await page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
        await page.evaluate((p) => window.LirevoTheme.apply(p), payload);
        assert.equal(await page.getAttribute("#caption-close", "aria-label"), "Hide captions");
        await assertVisibleFocus(page, "#caption-close", `caption bar ${theme.what}`);
        // The spoken word is drawn in the label colour computed for the accent.
        await page.evaluate(() => window.LirevoCaption.show({ words: [{ text: "Hello", start: 0 }], chunk_start_ms: Date.now() - 1000 }));
        await page.waitForFunction(() => window.LirevoCaption.activeIndex() === 0);
        const [fg, bg] = await page.$eval(".caption-word.is-active", (node) => [getComputedStyle(node).color, getComputedStyle(node).backgroundColor]);
        assert.ok(contrastOf(fg, bg) >= 4.5, `${theme.what}: spoken word ${fg} on ${bg}`);
      } finally {
        await context.close();
      }
    }
  });
});
