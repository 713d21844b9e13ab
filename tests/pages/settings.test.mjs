// The settings window's page, driven in Chromium against the real SettingsApi on the page host:
// opened from the toolbar on the remembered category, every control reaching its operation and
// its stored key, the theme gallery's navigation and its repaint of every window, the language
// switch relabelling the page and the toolbar in place, keyboard use, and the layout at the
// window's opening and least size in English and German.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { callsOf, pageSession, waitFor } from "./support/harness.mjs";

const session = pageSession();
const { start, show } = session;

const servicesDir = fs.mkdtempSync(path.join(os.tmpdir(), "lirevo-settings-page-"));
after(() => fs.rmSync(servicesDir, { recursive: true, force: true }));

const LINKS = {
  website: "https://lirevo.test/",
  donate: "https://lirevo.test/donate",
  community: "https://chat.lirevo.test/invite",
};

// A host whose services file names the support links (the other services refuse at once).
async function startWithLinks(options) {
  const file = path.join(servicesDir, "services.json");
  fs.writeFileSync(
    file,
    JSON.stringify({ translation: { url: "http://127.0.0.1:1", client: "gtx" }, support: LINKS })
  );
  const saved = process.env.LIREVO_SERVICES_FILE;
  process.env.LIREVO_SERVICES_FILE = file;
  try {
    return await start(options);
  } finally {
    if (saved === undefined) delete process.env.LIREVO_SERVICES_FILE;
    else process.env.LIREVO_SERVICES_FILE = saved;
  }
}

async function openSettings(host) {
  const toolbar = await show(host);
  await toolbar.page.waitForSelector('#buttons button[data-id="settings"]');
  await toolbar.page.click('#buttons button[data-id="settings"]');
  const view = await show(host, "settings");
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return { toolbar, ...view };
}

async function category(page, name) {
  await page.click(`#tab-${name}`);
  await page.waitForSelector(`#panel-${name}:not([hidden])`);
}

function lastCall(window, method) {
  return callsOf(window, method).at(-1);
}

describe("settings window", () => {
  test("opens once from the toolbar, in the interface language, on the remembered category", async () => {
    const host = await start({ settings: { settings_active_category: "hotkeys" } });
    const { page, problems, toolbar } = await openSettings(host);
    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.equal(await page.textContent("#heading"), "Settings");
    assert.equal(await page.getAttribute("#tab-hotkeys", "aria-selected"), "true");
    assert.equal(await page.isVisible("#panel-hotkeys"), true);
    assert.equal(await page.isVisible("#panel-general"), false);
    const window = await host.window("settings");
    assert.equal(window.title, "Lirevo (webview) \u2014 Settings");

    // Every hotkey action has its row with its combination.
    const rows = await page.$$eval(".hotkey-row", (nodes) =>
      nodes.map((n) => [n.getAttribute("data-action"), n.querySelector("kbd").textContent])
    );
    assert.equal(rows.length, 10);
    assert.deepEqual(rows[0], ["play_stop", "F8"]);

    // Every visible control has a name.
    for (const name of ["general", "theme", "hotkeys", "session", "support", "toolbar", "backup"]) {
      await category(page, name);
      const unnamed = await page.$$eval("button, input, select, [role=tab], [role=tabpanel]", (nodes) =>
        nodes
          .filter((node) => node.offsetParent !== null)
          .filter((node) => {
            const label =
              node.getAttribute("aria-label") || node.getAttribute("aria-labelledby") || node.labels?.length;
            return !label && !node.textContent.trim();
          })
          .map((node) => node.id || node.outerHTML.slice(0, 60))
      );
      assert.deepEqual(unnamed, [], name);
    }

    await toolbar.page.click('#buttons button[data-id="settings"]');
    await host.waitForCalls("toolbar", "open_settings", 2);
    const state = await host.state();
    assert.equal(state.windows.filter((w) => w.name === "settings" && w.alive).length, 1);
    assert.deepEqual(problems, []);
  });

  test("every control calls its operation and the setting is stored", async () => {
    const host = await startWithLinks();
    const { page, problems } = await openSettings(host);
    // [category, what the user does, operation, its arguments, stored key and value or null]
    const cases = [
      ["general", "#always-on-top", "set_always_on_top", [false], ["always_on_top", false]],
      ["general", "#animations", "set_animations_enabled", [false], ["animations_enabled", false]],
      ["general", "#toolbar-compact", "set_toolbar_compact", [true], ["toolbar_compact", true]],
      ["general", "#show-captions", "set_show_captions", [true], ["show_captions", true]],
      ["general", "#highlight-source", "set_highlight_in_source_app", [false], ["highlight_in_source_app", false]],
      ["general", "#highlight-line", "set_highlight_show_line", [false], ["highlight_show_line", false]],
      ["general", "#highlight-chip", "set_highlight_show_chip", [false], ["highlight_show_chip", false]],
      ["general", "#dyslexia-font", "set_dyslexia_font", [true], ["dyslexia_font", true]],
      ["general", "#bionic-reading", "set_bionic_reading", [true], ["bionic_reading", true]],
      ["general", "#auto-save-translate", "set_auto_save", ["translate", false], ["auto_save_translate", false]],
      ["general", "#auto-save-summarize", "set_auto_save", ["summarize", false], ["auto_save_summarize", false]],
      ["general", "#auto-save-ocr", "set_auto_save", ["ocr", false], ["auto_save_ocr", false]],
      ["general", ["select", "#chip-size", "large"], "set_highlight_chip_size", ["large"], ["highlight_chip_size", "large"]],
      ["general", "#start-with-system", "set_start_with_windows", [true], null],
      ["session", ["fill", "#daily-goal", "500"], "set_daily_word_goal", ["500"], ["daily_word_goal", 500]],
      ["toolbar", "#customize-toolbar", "open_toolbar_customize", [], null],
      ["theme", "#open-theme-mixer", "open_theme_mixer", [], null],
      ["backup", "#export-settings", "export_settings", [], null],
      ["backup", "#import-settings", "import_settings", [], null],
      ["hotkeys", "#hotkey-clear-translate", "set_action_hotkey", ["translate", null], null],
      ["hotkeys", "#exclusive-hotkeys", "set_exclusive_hotkeys", [true], ["exclusive_hotkeys", true]],
      ["support", "#link-website", "open_url", [LINKS.website], null],
      ["support", "#link-donate", "open_url", [LINKS.donate], null],
      ["support", "#link-community", "open_url", [LINKS.community], null],
    ];
    for (const [where, action, method, args, stored] of cases) {
      await category(page, where);
      const before = callsOf(await host.window("settings"), method).length;
      if (Array.isArray(action)) {
        const [kind, selector, value] = action;
        if (kind === "select") await page.selectOption(selector, value);
        else {
          await page.fill(selector, value);
          await page.dispatchEvent(selector, "change");
        }
      } else {
        await page.click(action);
      }
      const window = await host.waitForCalls("settings", method, before + 1);
      assert.deepEqual(lastCall(window, method).args, args, `${method} from ${JSON.stringify(action)}`);
      if (stored) assert.deepEqual(host.settings()[stored[0]], stored[1], stored[0]);
    }
    // Record: the row waits for keys (the host's keyboard records none, so the wait runs out)
    // and the combination stays.
    await category(page, "hotkeys");
    const combo = await page.textContent("#hotkey-combo-summarize");
    await page.click("#hotkey-record-summarize");
    assert.equal(await page.textContent("#hotkey-combo-summarize"), "Press keys\u2026");
    await waitFor(async () => callsOf(await host.window("settings"), "capture_hotkey").length === 1, "capture_hotkey", 15000);
    await page.waitForFunction((before) => document.getElementById("hotkey-combo-summarize").textContent === before, combo);
    // The category list remembers each choice.
    const chosen = callsOf(await host.window("settings"), "set_active_settings_category").map((c) => c.args[0]);
    assert.deepEqual([...new Set(chosen)], ["general", "session", "toolbar", "theme", "backup", "hotkeys", "support"]);
    assert.equal(host.settings().settings_active_category, "hotkeys");
    // The links went to the browser; start with the system shows as on.
    await waitFor(() => /BROWSER https:\/\/chat\.lirevo\.test\/invite/.test(host.stderr()), "the browser");
    await category(page, "general");
    assert.equal(await page.isChecked("#start-with-system"), true);
    assert.equal(await page.textContent("#start-with-system-label"), "Start with the system");
    assert.deepEqual(problems, []);
  });

  test("the support links show only when configured", async () => {
    const host = await start();
    const { page } = await openSettings(host);
    await category(page, "support");
    for (const id of ["#link-website", "#link-donate", "#link-community"]) {
      assert.equal(await page.isVisible(id), false, id);
    }
  });

  test("the gallery opens a collection, goes back, and a card repaints every window", async () => {
    const host = await start();
    const { page, problems, toolbar } = await openSettings(host);
    await category(page, "theme");
    const cards = () =>
      page.$$eval("#gallery .gallery-card", (nodes) =>
        nodes.map((n) => n.getAttribute("data-theme") || `collection:${n.getAttribute("data-scope")}`)
      );
    assert.deepEqual(await cards(), [
      "pirate",
      "boring",
      "collection:universe",
      "collection:elements",
      "collection:crystal",
      "collection:arcana",
      "collection:abyssal_realms",
      "collection:art_deco_royale",
    ]);
    assert.equal(await page.getAttribute('#gallery [data-theme="pirate"]', "aria-pressed"), "true");

    await page.click('[data-scope="arcana"]');
    await page.waitForSelector('#gallery [data-theme="blood_ritual"]');
    assert.equal((await cards()).length, 6);
    assert.equal(await page.textContent("#gallery-heading"), "Arcana");
    assert.equal(await page.isVisible("#gallery-back"), true);
    // Arrows move between the cards; Escape leaves the collection, not the window.
    await page.focus('#gallery [data-theme="blood_ritual"]');
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("data-theme")), "moon_oracle");
    await page.keyboard.press("Escape");
    await page.waitForSelector('#gallery [data-scope="arcana"]');
    assert.equal((await host.window("settings")).alive, true);

    // Boring, light: the toolbar and this window both take it.
    await page.click('#gallery [data-theme="boring"]');
    await waitFor(
      async () => (await page.getAttribute('#gallery [data-theme="boring"]', "aria-pressed")) === "true",
      "Boring pressed"
    );
    const bg = (p) => p.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim().toUpperCase());
    await waitFor(async () => (await bg(toolbar.page)) === (await bg(page)) && (await bg(page)) !== "#0E0804", "both windows repainted");
    assert.equal(lastCall(await host.window("settings"), "apply_theme").args[0], "boring");
    assert.equal(await page.isVisible("#light-mode"), true);
    await page.click("#light-mode");
    await waitFor(async () => (await bg(toolbar.page)) === "#F5F6F8", "the toolbar in Boring light");
    assert.deepEqual(lastCall(await host.window("settings"), "apply_theme").args, ["boring", "light"]);
    assert.equal(host.settings().theme_variant, "light");

    // An accent preset is stored for Boring and the pressed one follows.
    const preset = await page.getAttribute("#accent-presets button:nth-child(2)", "data-accent");
    await page.click("#accent-presets button:nth-child(2)");
    await waitFor(
      async () => (await page.getAttribute("#accent-presets button:nth-child(2)", "aria-pressed")) === "true",
      "the preset pressed"
    );
    assert.equal(host.settings().theme_accent, preset);
    assert.deepEqual(problems, []);
  });

  test("the language switch relabels the page and the toolbar in place", async () => {
    const host = await start();
    const { page, problems, toolbar } = await openSettings(host);
    await category(page, "general");
    const captionBefore = await toolbar.page.textContent('#buttons button[data-id="summarize"] .caption');
    await page.selectOption("#app-language", "de");
    await page.waitForFunction(() => document.getElementById("heading").textContent === "Einstellungen");
    assert.equal(await page.getAttribute("html", "lang"), "de");
    assert.equal(await page.isVisible("#panel-general"), true, "the same category stays");
    assert.equal(await page.inputValue("#app-language"), "de");
    assert.equal(await page.textContent("#tab-theme"), "Design");
    assert.equal(await page.textContent("#start-with-system-label"), "Mit dem System starten");
    await waitFor(
      async () => (await toolbar.page.textContent('#buttons button[data-id="summarize"] .caption')) !== captionBefore,
      "the toolbar's captions in German"
    );
    assert.equal(host.settings().app_language, "de");
    assert.equal((await host.state()).windows.filter((w) => w.name === "settings" && w.alive).length, 1);
    assert.deepEqual(problems, []);
  });

  test("works by keyboard: arrows choose a category, Escape closes", async () => {
    const host = await start();
    const { page, problems } = await openSettings(host);
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-toolbar", "the chosen category has the focus");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-backup");
    assert.equal(await page.isVisible("#panel-backup"), true);
    await page.keyboard.press("Home");
    assert.equal(await page.isVisible("#panel-general"), true);
    await page.keyboard.press("ArrowUp");
    assert.equal(await page.isVisible("#panel-backup"), true, "wraps around");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "panel-backup");
    await page.keyboard.press("Escape");
    await host.waitForCalls("settings", "close");
    assert.deepEqual(problems, []);
  });
});

// What lies outside the window: the page's own overflow, and every visible control that is
// neither in the window nor inside the scrolling panel (which itself lies in the window).
function outside() {
  const width = window.innerWidth;
  const height = window.innerHeight;
  const out = [];
  const root = document.documentElement;
  if (root.scrollHeight > height + 1) out.push(`page is ${root.scrollHeight} px tall in ${height}`);
  if (root.scrollWidth > width + 1) out.push(`page is ${root.scrollWidth} px wide in ${width}`);
  const scroller = document.querySelector(".settings-panels").getBoundingClientRect();
  for (const node of document.querySelectorAll("button, select, input, kbd, h1, h2, [role=tab], .settings-panels")) {
    const box = node.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    const inPanel = node.closest(".settings-panels") && node !== document.querySelector(".settings-panels");
    const bounds = inPanel ? { left: scroller.left, right: scroller.right, top: -Infinity, bottom: Infinity } : { left: 0, right: width, top: 0, bottom: height };
    if (box.left < bounds.left - 0.5 || box.right > bounds.right + 0.5 || box.top < bounds.top - 0.5 || box.bottom > bounds.bottom + 0.5) {
      const name = node.id || node.getAttribute("data-text") || node.textContent.trim().slice(0, 20);
      out.push(`${node.tagName.toLowerCase()} ${name} at ${Math.round(box.left)},${Math.round(box.top)}-${Math.round(box.right)},${Math.round(box.bottom)}`);
    }
  }
  const panels = document.querySelector(".settings-panels");
  if (panels.scrollWidth > panels.clientWidth + 1) out.push(`the panel is ${panels.scrollWidth} px wide in ${panels.clientWidth}`);
  return out;
}

describe("settings window fits its window", () => {
  for (const language of ["en", "de"]) {
    test(`(${language}) at its opening and its least size, in every category`, async () => {
      const host = await start({ settings: { app_language: language } });
      const { page } = await openSettings(host);
      for (const [width, height] of [[660, 560], [560, 460]]) {
        await page.setViewportSize({ width, height });
        for (const name of ["general", "theme", "hotkeys", "session", "support", "toolbar", "backup"]) {
          await category(page, name);
          assert.deepEqual(await page.evaluate(outside), [], `${name} at ${width}x${height}`);
        }
        // An open collection too.
        await category(page, "theme");
        await page.click('[data-scope="art_deco_royale"]');
        await page.waitForSelector("#gallery-back:not([hidden])");
        assert.deepEqual(await page.evaluate(outside), [], `a collection at ${width}x${height}`);
        await page.click("#gallery-back");
      }
    });
  }
});
