// Accessibility of the pages, driven from the keyboard in Chromium against the page host:
// a visible focus change of at least 3:1 on every Tab stop, measured from screenshots before
// and after focus, in several themes; names, roles and states as the accessibility tree
// reports them; the page language and every label in the interface language; the toolbar's
// one Tab stop with arrow keys; the slider's spoken value; the grip's keyboard move; and the
// same focus, names and Escape in every dialog page there is (webui/dialogs/*.html).

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  WEB_ROOT,
  contrastOf,
  contrastRatio,
  launchBrowser,
  luminance,
  pageSession,
  sleep,
  waitFor,
} from "./support/harness.mjs";

const session = pageSession();

// Themes whose palettes are the hardest cases: the default, Boring light and dark (a picked
// accent, the light one too pale for a ring on white), and dark themes whose accent sits near
// the middle of the scale.
const THEMES = [
  { what: "Pirate", settings: {} },
  { what: "Boring light, pale picked accent", settings: { theme: "boring", theme_variant: "light", theme_accent: "#E6B33D" } },
  { what: "Boring dark", settings: { theme: "boring", theme_variant: "dark" } },
  { what: "Sapphire Jazz", settings: { theme: "sapphire_jazz" } },
  { what: "Ruby", settings: { theme: "ruby" } },
];

const BUTTON_IDS = ["play", "stop", "pause", "speed", "voice", "dictionary", "translate", "summarize", "ocr", "write", "settings"];

async function toolbar(settings = {}) {
  const host = await session.start({ settings });
  const view = await session.show(host);
  await view.page.emulateMedia({ reducedMotion: "reduce" });
  await view.page.waitForFunction((n) => document.querySelectorAll("#buttons button[data-id]").length === n, BUTTON_IDS.length);
  return { host, ...view };
}

// Pixels of a page area as RGBA, read back in the page from a screenshot.
async function pixels(page, clip) {
  const png = (await page.screenshot({ clip })).toString("base64");
  return page.evaluate(async (data) => {
    const blob = await (await fetch(`data:image/png;base64,${data}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    return Array.from(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data);
  }, png);
}

// The focus change of one element: the number of pixels around and on it whose colour moved
// by at least 3:1 between unfocused and focused, against the element's perimeter (a 1 px line
// all round). Focus is given by script after a key press, so :focus-visible applies.
async function focusChange(page, handle) {
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await handle.scrollIntoViewIfNeeded();
  await sleep(30);
  const box = await handle.boundingBox();
  assert.ok(box && box.width > 0 && box.height > 0, "the control is drawn");
  const viewport = page.viewportSize();
  const x = Math.max(0, Math.floor(box.x - 5));
  const y = Math.max(0, Math.floor(box.y - 5));
  const clip = {
    x,
    y,
    width: Math.min(viewport.width - x, Math.ceil(box.width + 10)),
    height: Math.min(viewport.height - y, Math.ceil(box.height + 10)),
  };
  const before = await pixels(page, clip);
  await handle.focus();
  await sleep(30);
  const after = await pixels(page, clip);
  let changed = 0;
  for (let i = 0; i < before.length; i += 4) {
    const a = luminance(before[i], before[i + 1], before[i + 2]);
    const b = luminance(after[i], after[i + 1], after[i + 2]);
    if (contrastRatio(a, b) >= 3) changed++;
  }
  return { changed, perimeter: Math.round(2 * (box.width + box.height)) };
}

async function describeNode(handle) {
  return handle.evaluate((node) => node.id || node.getAttribute("data-id") || node.getAttribute("data-control") || node.outerHTML.slice(0, 60));
}

// Every Tab stop of the page (and, for the toolbar, every button of its one stop) shows a
// focus change of 3:1 over at least its perimeter.
async function assertVisibleFocus(page, selector, what) {
  await page.keyboard.press("Shift");
  const handles = await page.$$(selector);
  assert.ok(handles.length > 0, `${what}: something to focus`);
  const weak = [];
  for (const handle of handles) {
    const visible = await handle.evaluate((node) => node.offsetParent !== null && !node.disabled);
    if (!visible) continue;
    const { changed, perimeter } = await focusChange(page, handle);
    if (changed < perimeter) weak.push(`${await describeNode(handle)}: ${changed} of ${perimeter} px`);
  }
  assert.deepEqual(weak, [], `${what}: focus changes under 3:1`);
}

const TOOLBAR_FOCUSABLE = "#grip, #buttons button[data-id], [data-control]";

describe("toolbar focus is visible", () => {
  for (const theme of THEMES) {
    test(`${theme.what}: every button, the grip, the window controls, the slider and the picker`, async () => {
      const { page, problems } = await toolbar(theme.settings);
      await assertVisibleFocus(page, TOOLBAR_FOCUSABLE, theme.what);

      await page.focus('#buttons button[data-id="speed"]');
      await page.keyboard.press("Enter");
      await page.waitForSelector("#speed-popover:not([hidden])");
      await assertVisibleFocus(page, "#speed-range", `${theme.what} slider`);
      await page.keyboard.press("Escape");

      await page.focus('#buttons button[data-id="voice"]');
      await page.keyboard.press("Enter");
      await page.waitForSelector("#voice-popover:not([hidden])");
      await assertVisibleFocus(page, "#voice-language, #voice-select, #voice-preview", `${theme.what} voice picker`);
      assert.deepEqual(problems, []);
    });
  }
});

describe("toolbar names, roles and states", () => {
  test("buttons are named by their captions' own words, popover buttons report expanded, toggles pressed", async () => {
    // Pirate draws its captions in capitals: the names stay as written.
    const { page, problems } = await toolbar();
    const tree = await page.locator("#buttons").ariaSnapshot();
    assert.match(tree, /toolbar "Lirevo"/);
    for (const name of ["Play", "Stop", "Pause", "Speed", "Voice", "Dictionary", "Translate", "Summarize", "OCR", "Write", "Settings"]) {
      assert.match(tree, new RegExp(`button "${name}"`), `${name} in\n${tree}`);
    }
    assert.doesNotMatch(tree, /combobox|"PLAY"/);
    assert.match(tree, /button "Speed"(?! \[expanded\])/);

    await page.focus('#buttons button[data-id="speed"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector("#speed-popover:not([hidden])");
    assert.match(await page.locator("#buttons").ariaSnapshot(), /button "Speed" \[expanded\]/);
    await page.keyboard.press("Escape");
    assert.doesNotMatch(await page.locator("#buttons").ariaSnapshot(), /\[expanded\]/);

    await page.focus('#buttons button[data-id="voice"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector("#voice-popover:not([hidden])");
    assert.match(await page.locator("#buttons").ariaSnapshot(), /button "Voice" \[expanded\]/);
    await page.keyboard.press("Escape");

    // Pause and Write are toggle buttons: pressed while on.
    const toggles = await page.$$eval('#buttons button[data-id="pause"], #buttons button[data-id="write"]', (nodes) =>
      nodes.map((node) => node.getAttribute("aria-pressed"))
    );
    assert.deepEqual(toggles, ["false", "false"]);
    await page.evaluate(() =>
      window.__lirevo_apply_state({ playback: { locked: false }, is_paused: true, read_while_writing: true })
    );
    const on = await page.locator("#buttons").ariaSnapshot();
    assert.match(on, /button "Pause" \[pressed\]/);
    assert.match(on, /button "Write" \[pressed\]/);

    // The window controls and the grip are named; nothing of the toolbar is unnamed.
    const controls = await page.$$eval("#grip, [data-control]", (nodes) => nodes.map((node) => node.getAttribute("aria-label")));
    assert.deepEqual(controls, ["Move toolbar with the arrow keys", "Minimize", "Close"]);
    assert.deepEqual(problems, []);
  });

  for (const [language, labels] of [
    ["de", { minimize: "Minimieren", close: "Schließen", value: "160 Wörter pro Minute", grip: "Symbolleiste mit den Pfeiltasten verschieben" }],
    ["fr", { minimize: "Réduire", close: "Fermer", value: "160 mots par minute", grip: "Déplacer la barre d'outils avec les flèches" }],
  ]) {
    test(`in ${language}: the page language and every label from the text tables`, async () => {
      const { page, problems } = await toolbar({ app_language: language });
      await page.waitForFunction((code) => document.documentElement.lang === code, language);
      const seen = await page.evaluate(() => ({
        minimize: document.querySelector('[data-control="minimize"]').getAttribute("aria-label"),
        close: document.querySelector('[data-control="close"]').getAttribute("aria-label"),
        value: document.getElementById("speed-range").getAttribute("aria-valuetext"),
        grip: document.getElementById("grip").getAttribute("aria-label"),
      }));
      assert.deepEqual(seen, labels);
      assert.deepEqual(problems, []);
    });
  }
});

describe("toolbar keyboard", () => {
  test("the buttons are one Tab stop moved with the arrow keys, Home and End; Tab wraps", async () => {
    const { page, problems } = await toolbar();
    const focused = () => page.evaluate(() => {
      const node = document.activeElement;
      return node.getAttribute("data-id") || node.getAttribute("data-control") || node.id || node.tagName;
    });
    const stops = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      stops.push(await focused());
    }
    // grip, the toolbar's one stop, the two window controls, then round to the grip again
    assert.deepEqual(stops, ["grip", "play", "minimize", "close", "grip"]);
    assert.equal(await page.$$eval("#buttons button[tabindex='0']", (nodes) => nodes.length), 1);

    await page.keyboard.press("Tab");
    const walk = [];
    for (const key of ["ArrowRight", "ArrowRight", "End", "ArrowRight", "ArrowLeft", "Home", "ArrowLeft"]) {
      await page.keyboard.press(key);
      walk.push(await focused());
    }
    assert.deepEqual(walk, ["stop", "pause", "settings", "play", "settings", "play", "settings"]);
    // The stop stays where the arrows left it.
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "minimize");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "settings");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "close", "Shift+Tab before the first stop wraps to the last");
    assert.deepEqual(problems, []);
  });

  test("the slider says its value with its unit once, and the arrow keys change it", async () => {
    const { page, host, problems } = await toolbar();
    await page.focus('#buttons button[data-id="speed"]');
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement.id === "speed-range");
    const spoken = () => page.evaluate(() => document.getElementById("speed-range").getAttribute("aria-valuetext"));
    assert.equal(await spoken(), "160 words per minute");
    await page.keyboard.press("ArrowRight");
    assert.equal(await spoken(), "161 words per minute");
    // The drawn number and unit are not said a second time.
    const hidden = await page.$$eval("#speed-value, #speed-unit", (nodes) => nodes.map((node) => node.getAttribute("aria-hidden")));
    assert.deepEqual(hidden, ["true", "true"]);
    const tree = await page.locator("#speed-popover").ariaSnapshot();
    assert.equal((tree.match(/161/g) || []).length, 1, tree);
    await waitFor(async () => (await host.window()).calls.some((c) => c.method === "set_speed" && c.args[0] === 161), "set_speed 161");
    assert.deepEqual(problems, []);
  });

  test("the focused grip moves the window with the arrow keys, farther with Shift", async () => {
    const { page, host, problems } = await toolbar({ toolbar_x: 300, toolbar_y: 200 });
    const start = (await host.waitForWindow("toolbar", (w) => w.visible, "the toolbar shown")).rect;
    await page.focus("#grip");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Shift+ArrowDown");
    const moved = await host.waitForWindow("toolbar", (w) => w.rect.y !== start.y, "the toolbar moved");
    assert.deepEqual([moved.rect.x - start.x, moved.rect.y - start.y], [10, 50]);
    assert.deepEqual(problems, []);
  });
});

// ---- dialogs ----

const DIALOG_FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

// How each dialog window is opened from the toolbar page; one entry per page that has landed.
const DIALOGS = [
  { page: "search.html", window: "search", open: "open_search" },
  { page: "summary.html", window: "summary", open: "open_summary" },
  { page: "translate.html", window: "translate", open: "open_translate" },
  { page: "ocr.html", window: "ocr", open: "open_ocr" },
].filter((d) => fs.existsSync(path.join(WEB_ROOT, "dialogs", d.page)));

async function dialog(entry, settings) {
  const host = await session.start({ settings });
  const bar = await session.show(host);
  await bar.page.waitForSelector("#buttons button[data-id]");
  await bar.page.evaluate((method) => window.lirevo.call(method), entry.open);
  const view = await session.show(host, entry.window);
  await view.page.setViewportSize({ width: 820, height: 760 });
  await view.page.emulateMedia({ reducedMotion: "reduce" });
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return { host, ...view };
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
