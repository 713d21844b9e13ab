// The update notice, driven in Chromium against the real start-up on the page host: the
// host's update check finds the manifest given to it and opens the notice, whose page must
// show the versions, what is new and every text in the interface language, take the theme,
// work by keyboard alone, and reach the API's download, skip and close.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { callsOf, contrastOf, pageSession, waitFor } from "./support/harness.mjs";

const session = pageSession();

const DOWNLOAD_URL = "https://lirevo.test/download?from=3.2.2";
const MANIFEST = {
  version: "3.3.0",
  url: DOWNLOAD_URL,
  highlights: ["Faster start-up", "<b>Not markup</b>", "Word marks in more editors"],
};

const manifestDir = fs.mkdtempSync(path.join(os.tmpdir(), "lirevo-update-page-"));
after(() => fs.rmSync(manifestDir, { recursive: true, force: true }));

function manifestFile(manifest) {
  const file = path.join(manifestDir, `manifest-${Math.random().toString(36).slice(2)}.json`);
  fs.writeFileSync(file, JSON.stringify(manifest));
  return file;
}

// A host whose update check finds `manifest`, and its notice once the page has built itself.
async function notice({ settings, manifest = MANIFEST } = {}) {
  const host = await session.start({ settings, args: ["--update-manifest", manifestFile(manifest)] });
  const view = await session.show(host, "update");
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return { host, ...view };
}

function shown(page) {
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    heading: document.getElementById("update-title").textContent,
    message: document.getElementById("update-message").innerText,
    whatsNew: document.getElementById("whats-new").hidden ? null : document.getElementById("whats-new-heading").textContent,
    highlights: [...document.querySelectorAll("#highlights li")].map((li) => li.textContent),
    markup: document.querySelectorAll("#highlights b").length,
    buttons: [...document.querySelectorAll("button")].map((b) => [b.id, b.textContent, b.getAttribute("aria-label")]),
    focused: document.activeElement?.id ?? null,
  }));
}

function browserOpened(host) {
  return [...host.stderr().matchAll(/^BROWSER (.*)$/gm)].map((m) => m[1]);
}

// The stored skipped version; null also when nothing was ever saved.
function dismissed(host) {
  try {
    return host.settings().dismissed_update_version ?? null;
  } catch (err) {
    if (err.code === "ENOENT") return null;
    throw err;
  }
}

describe("update notice", () => {
  test("shows both versions, what is new and every text from the ready record, in English", async () => {
    const { host, page, problems } = await notice();
    const seen = await shown(page);
    assert.equal(seen.lang, "en");
    assert.equal(seen.title, "Update Available");
    assert.equal(seen.heading, "Update Available");
    assert.equal(seen.message, "A new version of Lirevo is available: 3.3.0\n(you have 3.2.2)");
    assert.equal(seen.whatsNew, "What's new:");
    assert.deepEqual(seen.highlights, MANIFEST.highlights);
    assert.equal(seen.markup, 0, "a highlight is text, never markup");
    assert.deepEqual(seen.buttons, [
      ["skip", "Skip this version", null],
      ["close", "Close", null],
      ["download", "Download", null],
    ]);
    assert.equal(seen.focused, "download", "Download has the focus at once");
    const window = await host.window("update");
    assert.equal(window.title, "Lirevo (webview) \u2014 Update Available");
    assert.equal(window.resizable, false);
    assert.deepEqual(problems, []);
  });

  test("in German: the table's texts, the page language, and no list when nothing is new", async () => {
    const { page, problems } = await notice({
      settings: { app_language: "de" },
      manifest: { version: "3.10", url: DOWNLOAD_URL, highlights: null },
    });
    const seen = await shown(page);
    assert.equal(seen.lang, "de");
    assert.equal(seen.heading, "Update verf\u00fcgbar");
    assert.match(seen.message, /^.*3\.10.*\n.*3\.2\.2.*$/);
    assert.doesNotMatch(seen.message, /\{new\}|\{current\}|A new version/);
    assert.equal(seen.whatsNew, null);
    assert.deepEqual(
      seen.buttons.map(([id, label]) => [id, label]),
      [
        ["skip", "Diese Version \u00fcberspringen"],
        ["close", "Schlie\u00dfen"],
        ["download", "Herunterladen"],
      ]
    );
    assert.deepEqual(problems, []);
  });

  test("takes the theme: palette, heading face, readable text and a visible focus", async () => {
    for (const [settings, bg, dark] of [
      [{}, "#0E0804", true],
      [{ theme: "boring", theme_variant: "light" }, "#F5F6F8", false],
      [{ theme: "neon" }, "#0A0F0A", true],
      // palettes whose accent_text is hard to read on their accent
      [{ theme: "star_seer" }, null, true],
      [{ theme: "boring", theme_variant: "dark" }, null, true],
    ]) {
      const { host, page, problems } = await notice({ settings });
      const look = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const style = (id) => getComputedStyle(document.getElementById(id));
        const bodyBg = getComputedStyle(document.body).backgroundColor;
        const panelBg = style("whats-new").backgroundColor;
        document.getElementById("skip").focus();
        return {
          bg: root.getPropertyValue("--bg").trim().toUpperCase(),
          headingFace: style("update-title").fontFamily,
          captionFace: root.getPropertyValue("--caption-family").trim(),
          pairs: {
            message: [style("update-message").color, bodyBg],
            heading: [style("update-title").color, bodyBg],
            whatsNew: [style("whats-new-heading").color, panelBg],
            highlight: [getComputedStyle(document.querySelector("#highlights li")).color, panelBg],
            download: [style("download").color, style("download").backgroundColor],
            skip: [style("skip").color, style("skip").backgroundColor],
          },
          ring: [style("skip").outlineColor, bodyBg, style("skip").outlineStyle],
        };
      });
      if (bg) assert.equal(look.bg, bg);
      const face = (stack) => stack.replace(/"/g, "").split(",").map((name) => name.trim());
      assert.deepEqual(face(look.headingFace), face(look.captionFace), "the heading in the theme's caption face");
      for (const [what, [fg, back]] of Object.entries(look.pairs)) {
        assert.ok(contrastOf(fg, back) >= 4.5, `${what} ${fg} on ${back} in ${JSON.stringify(settings)}`);
      }
      await page.hover("#download");
      const hovered = await page.$eval("#download", (node) => [getComputedStyle(node).color, getComputedStyle(node).backgroundColor]);
      assert.ok(contrastOf(...hovered) >= 4.5, `hovered download ${hovered.join(" on ")} in ${JSON.stringify(settings)}`);
      assert.notEqual(look.ring[2], "none", "the focused button has a ring");
      assert.ok(contrastOf(look.ring[0], look.ring[1]) >= 3, `focus ring ${look.ring[0]} on ${look.ring[1]}`);
      const window = await host.waitForWindow("update", (w) => w.dark_title_bar !== null, "the title bar mode");
      assert.equal(window.dark_title_bar, dark);
      assert.deepEqual(problems, []);
    }
  });

  test("Download opens the page by keyboard and the notice stays open", async () => {
    const { host, page, problems } = await notice();
    await page.keyboard.press("Enter");
    assert.equal(callsOf(await host.waitForCalls("update", "download"), "download").length, 1);
    await waitFor(() => browserOpened(host).length === 1, "the browser to be asked");
    assert.deepEqual(browserOpened(host), [DOWNLOAD_URL]);
    await page.waitForTimeout(300);
    const window = await host.window("update");
    assert.equal(window.alive, true);
    assert.equal(dismissed(host), null);
    assert.deepEqual(problems, []);
  });

  test("Skip, reached with Shift+Tab, stores the version and closes the notice", async () => {
    const { host, page } = await notice();
    await page.keyboard.press("Shift+Tab"); // Download -> Close
    await page.keyboard.press("Shift+Tab"); // Close -> Skip
    assert.equal(await page.evaluate(() => document.activeElement.id), "skip");
    await page.keyboard.press("Space");
    // The host logs the skip call once it is answered, which may come after the closing.
    const window = await host.waitForWindow(
      "update",
      (w) => !w.alive && callsOf(w, "skip").length > 0,
      "the notice to close"
    );
    assert.equal(dismissed(host), "3.3.0");
    assert.deepEqual(browserOpened(host), []);
    assert.deepEqual(callsOf(window, "skip").length, 1);
  });

  test("Close and Escape close the notice without remembering anything", async () => {
    for (const press of [
      async (page) => page.click("#close"),
      async (page) => page.keyboard.press("Escape"),
    ]) {
      const { host, page } = await notice();
      await press(page);
      await host.waitForWindow("update", (w) => !w.alive, "the notice to close");
      assert.equal(dismissed(host), null);
      assert.deepEqual(browserOpened(host), []);
    }
  });

  test("a skipped version is not announced at the next start", async () => {
    const host = await session.start({
      settings: { dismissed_update_version: "3.3.0" },
      args: ["--update-manifest", manifestFile(MANIFEST)],
    });
    await host.waitForWindow("toolbar", (w) => w.alive, "the toolbar");
    await new Promise((resolve) => setTimeout(resolve, 500));
    const state = await host.state();
    assert.deepEqual(state.windows.filter((w) => w.name === "update"), []);
  });
});
