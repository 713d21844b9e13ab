// Accessibility of the toolbar page, driven from the keyboard in Chromium against the page
// host: a visible focus change of at least 3:1 on every Tab stop in several themes; names,
// roles and states as the accessibility tree reports them; the page language and every label
// in the interface language; the one Tab stop with arrow keys; the slider's spoken value; the
// grip's keyboard move. The dialog pages are in accessibility_dialogs.test.mjs.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pageSession, waitFor } from "./support/harness.mjs";
import { THEMES, assertVisibleFocus, openToolbar } from "./support/focus.mjs";

const session = pageSession();
const toolbar = (settings) => openToolbar(session, settings);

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
