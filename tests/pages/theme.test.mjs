// The toolbar page in several themes, driven in Chromium against the real start-up on the
// page host: the theme payload that ready pushes must reach the style, the icons and the
// captions.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { WEB_ROOT, pageSession, waitFor } from "./support/harness.mjs";

const ICONS = {
  play: "start-icon.png",
  stop: "stop-icon.png",
  pause: "pause-icon.png",
  speed: "speed-icon.png",
  voice: "voice-icon.png",
  dictionary: "dictionary-icon.png",
  translate: "translate-icon.png",
  summarize: "summarize-icon.png",
  ocr: "ocr-icon.png",
  write: "write-icon.png",
  settings: "settings-icon.png",
};

const session = pageSession();

// The toolbar of a host started with these settings, once its theme has been applied and
// every icon image has finished loading.
async function toolbarIn(settings, { reducedMotion } = {}) {
  const host = await session.start({ settings });
  const view = await session.show(host);
  if (reducedMotion) await view.page.emulateMedia({ reducedMotion });
  await view.page.waitForFunction(() => {
    const icons = [...document.querySelectorAll("#buttons img[data-icon]")];
    return icons.length === 11 && document.documentElement.hasAttribute("data-theme") && icons.every((img) => img.complete);
  });
  return { host, ...view };
}

function look(page) {
  return page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const firstCaption = document.querySelector("#buttons .caption");
    const captionStyle = getComputedStyle(firstCaption);
    return {
      vars: Object.fromEntries(
        ["bg", "panel", "accent", "accent_text", "sel_bg", "toolbar_bg", "text"].map((name) => [name, root.getPropertyValue(`--${name}`).trim()])
      ),
      icons: [...document.querySelectorAll("#buttons img[data-icon]")].map((img) => ({
        id: img.getAttribute("data-icon"),
        path: decodeURIComponent(new URL(img.src).pathname),
        loaded: img.complete && img.naturalWidth > 0,
        width: img.getBoundingClientRect().width,
      })),
      captions: [...document.querySelectorAll("#buttons .caption")].map((node) => node.innerText),
      captionShown: captionStyle.display !== "none",
      captionFamily: captionStyle.fontFamily.split(",")[0].replace(/"/g, ""),
      captionTransform: captionStyle.textTransform,
      captionWeight: captionStyle.fontWeight,
      captionStyle: captionStyle.fontStyle,
      ambient: window.LirevoTheme.ambientState(),
    };
  });
}

describe("toolbar themes", () => {
  // Theme settings -> what the toolbar must show.
  const CASES = [
    {
      what: "Pirate, the default",
      settings: {},
      vars: { bg: "#0E0804", panel: "#1E0E06", accent: "#C19048", toolbar_bg: "#120A04", text: "#DED0B0" },
      folder: "Pirate",
      captions: ["PLAY", "STOP"],
      family: "Georgia",
      weight: "700",
      style: "normal",
      compact: false,
      darkTitleBar: true,
    },
    {
      what: "Boring, light, with a picked accent",
      settings: { theme: "boring", theme_variant: "light", theme_accent: "#E6685A" },
      // sel_bg: 30 % accent on the light panel; the accent's luma (0.55) takes white text.
      vars: { bg: "#F5F6F8", panel: "#FFFFFF", accent: "#E6685A", accent_text: "#FFFFFF", sel_bg: "#F8D2CE" },
      folder: "Boring",
      captions: ["Play", "Stop"],
      family: "Segoe UI",
      weight: "700",
      style: "normal",
      compact: false,
      darkTitleBar: false,
    },
    {
      what: "Neon, compact",
      settings: { theme: "neon", toolbar_compact: true },
      vars: { bg: "#0A0F0A", accent: "#33FF66", accent_text: "#04140A", text: "#B8FFC8" },
      folder: "Universe/Neon",
      captions: ["PLAY", "STOP"],
      family: "Lucida Console",
      weight: "400",
      style: "normal",
      compact: true,
      darkTitleBar: true,
    },
    {
      what: "Onyx Private Club, whose folder name has blanks and its own spelling",
      settings: { theme: "onyx_private_club" },
      vars: { bg: "#0A0806", accent: "#B8863D" },
      folder: "Art Deco Royale/Onxy Private Club",
      captions: ["PLAY", "STOP"],
      family: "Century Gothic",
      weight: "700",
      style: "normal",
      compact: false,
      darkTitleBar: true,
    },
    {
      what: "Sapphire, italic captions in their own case",
      settings: { theme: "sapphire" },
      vars: { bg: "#050810", accent: "#3A6FEA" },
      folder: "Crystal/Sapphire",
      captions: ["Play", "Stop"],
      family: "Candara",
      weight: "700",
      style: "italic",
      compact: false,
      darkTitleBar: true,
    },
  ];

  for (const c of CASES) {
    test(`${c.what}: palette, icons, captions and title bar`, async () => {
      const { host, page, problems } = await toolbarIn(c.settings);
      const seen = await look(page);
      for (const [name, value] of Object.entries(c.vars)) {
        assert.equal(seen.vars[name].toUpperCase(), value, `--${name}`);
      }
      assert.deepEqual(
        seen.icons.map((icon) => [icon.id, icon.path, icon.loaded]),
        Object.entries(ICONS).map(([id, file]) => [id, `/Images/${c.folder}/${file}`, true])
      );
      const upper = c.captions[0] === "PLAY";
      assert.equal(seen.captionTransform, upper ? "uppercase" : "none");
      // innerText shows the case as drawn; a hidden caption has none drawn.
      if (!c.compact) assert.deepEqual(seen.captions.slice(0, 2), c.captions);
      assert.equal(seen.captionShown, !c.compact, "captions hidden exactly in compact mode");
      assert.equal(seen.captionFamily, c.family);
      assert.equal(seen.captionWeight, c.weight);
      assert.equal(seen.captionStyle, c.style);
      const window = await host.waitForWindow("toolbar", (w) => w.dark_title_bar !== null, "the title bar mode");
      assert.equal(window.dark_title_bar, c.darkTitleBar);
      assert.deepEqual(problems, []);
    });
  }
});

describe("toolbar theme switches", () => {
  test("the ambient animation runs the theme's kind unless animations are off or motion is reduced", async () => {
    const cases = [
      [{}, undefined, { fx: "ember", running: true }],
      [{ theme: "galaxy" }, undefined, { fx: "stars", running: true }],
      [{ theme: "boring" }, undefined, { fx: "none", running: false }],
      [{ theme: "galaxy", animations_enabled: false }, undefined, { fx: "stars", running: false }],
      [{ theme: "galaxy" }, "reduce", { fx: "stars", running: false }],
    ];
    for (const [settings, reducedMotion, expected] of cases) {
      const { page, problems } = await toolbarIn(settings, { reducedMotion });
      await waitFor(async () => {
        const state = await page.evaluate(() => window.LirevoTheme.ambientState());
        return state.fx === expected.fx && state.running === expected.running;
      }, `ambient ${JSON.stringify(expected)} for ${JSON.stringify(settings)} ${reducedMotion || ""}`);
      const canvas = await page.$eval("canvas.ambient", (node) => ({
        fx: node.getAttribute("data-fx"),
        running: node.getAttribute("data-running"),
        behind: getComputedStyle(node).zIndex,
        measured: node.parentElement.id,
      }));
      assert.deepEqual(canvas, { fx: expected.fx, running: String(expected.running), behind: "-1", measured: "toolbar" });
      assert.deepEqual(problems, []);
    }
  });

  test("the dyslexia switch loads the OpenDyslexic face from the web folder for captions and status", async () => {
    const { page, problems } = await toolbarIn({ dyslexia_font: true });
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        caption: getComputedStyle(document.querySelector("#buttons .caption")).fontFamily,
        status: getComputedStyle(document.getElementById("status-text")).fontFamily,
        loaded: [...document.fonts]
          .filter((face) => face.family.replace(/"/g, "") === "OpenDyslexic")
          .map((face) => `${face.weight} ${face.status}`)
          .sort(),
      };
    });
    assert.ok(/^"?OpenDyslexic"?,/.test(faces.caption), faces.caption);
    assert.ok(/^"?OpenDyslexic"?,/.test(faces.status), faces.status);
    assert.deepEqual(faces.loaded, ["400 loaded", "700 loaded"]);
    assert.deepEqual(problems, []);
  });

  test("a mix payload takes each button's icon from its own folder and scales the icons", async () => {
    const { page, problems } = await toolbarIn({});
    const before = await look(page);
    await page.evaluate(() => {
      window.__lirevo_apply_state({
        theme: {
          theme_id: null,
          theme_mix_name: "Night",
          variant: "dark",
          tokens: { bg: "#0B0E17", accent: "#4DE0FF" },
          images_dir: "Pirate",
          ambient_fx: "comet",
          caption_font: { family: "Georgia", weight: "bold", slant: "roman", size: 11, uppercase: false, prefix: "" },
          icon_scale: 1.18,
          button_icons: { play: "Universe/Galaxy", settings: "../../etc", stop: "Crystal/Ruby" },
          animations_enabled: true,
          toolbar_compact: false,
          dyslexia_font: false,
          bionic_reading: false,
        },
      });
    });
    await page.waitForFunction(() => [...document.querySelectorAll("#buttons img[data-icon]")].every((img) => img.complete));
    const after = await look(page);
    const path = (id) => after.icons.find((icon) => icon.id === id).path;
    assert.equal(path("play"), "/Images/Universe/Galaxy/start-icon.png");
    assert.equal(path("stop"), "/Images/Crystal/Ruby/stop-icon.png");
    assert.equal(path("settings"), "/Images/Pirate/settings-icon.png", "a folder that leaves Images is refused");
    assert.ok(after.icons.every((icon) => icon.loaded));
    assert.ok(Math.abs(after.icons[0].width - before.icons[0].width * 1.18) < 0.5, `${before.icons[0].width} -> ${after.icons[0].width}`);
    assert.equal(after.vars.accent.toUpperCase(), "#4DE0FF");
    assert.deepEqual(after.captions.slice(0, 1), ["Play"]);
    assert.equal(after.ambient.fx, "comet");
    assert.deepEqual(problems, []);
  });
});

describe("toolbar icons", () => {
  let copy = null;
  after(() => {
    if (copy) fs.rmSync(copy, { recursive: true, force: true });
  });

  test("the icon of each button is the one the buttons' table names", async () => {
    // A web folder whose table gives Play the pause image: the page must follow the table.
    copy = fs.mkdtempSync(path.join(os.tmpdir(), "lirevo-webui-"));
    const web = path.join(copy, "webui");
    fs.cpSync(WEB_ROOT, web, { recursive: true });
    const table = path.join(web, "js", "toolbar_buttons.js");
    const original = fs.readFileSync(table, "utf8");
    const changed = original.replace('"icon": "start-icon.png"', '"icon": "pause-icon.png"');
    assert.notEqual(changed, original, "the table names Play's image");
    fs.writeFileSync(table, changed);

    const host = await session.start({ settings: {}, webRoot: web });
    const { page, problems } = await session.show(host);
    await page.waitForFunction(() => {
      const icons = [...document.querySelectorAll("#buttons img[data-icon]")];
      return icons.length === 11 && icons.every((img) => img.complete);
    });
    const { icons } = await look(page);
    assert.equal(icons.find((icon) => icon.id === "play").path, "/Images/Pirate/pause-icon.png");
    for (const [id, file] of Object.entries(ICONS).filter(([id]) => id !== "play")) {
      assert.equal(icons.find((icon) => icon.id === id).path, `/Images/Pirate/${file}`, id);
    }
    // An id the table does not have has no image.
    assert.equal(await page.evaluate(() => window.LirevoTheme.iconUrl("no_such_button")), "");
    assert.deepEqual(problems, []);
  });
});
