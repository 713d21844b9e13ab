// The caption bar, driven in Chromium against the real program on the page host: a read with
// captions on (the toolbar's Play over the clipboard's text) opens the bar through the window
// manager; its page must show its texts and the page language, take the theme, show each
// chunk it is sent and mark its words on its own clock, and hide its window on its close
// control (by keyboard too) while the read goes on.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { callsOf, contrastOf, pageSession, sleep, waitFor } from "./support/harness.mjs";

const session = pageSession();

const READ_TEXT = "Captions follow the voice word by word.";

// A host whose read has opened the caption bar, and the bar's page once it has built itself.
async function captionBar({ settings = {} } = {}) {
  const host = await session.start({
    settings: { show_captions: true, ...settings },
    args: ["--clipboard", READ_TEXT],
  });
  const toolbar = await session.show(host);
  await toolbar.page.waitForFunction(() => document.querySelectorAll("#buttons button[data-id]").length > 0);
  await toolbar.page.click('button[data-id="play"]');
  const window = await host.waitForWindow(
    "caption_overlay",
    (w) => w.alive && w.visible,
    "the caption bar to be shown"
  );
  const view = await session.show(host, "caption_overlay");
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return { host, window, toolbar, ...view };
}

// A caption patch as the reading thread sends it (src/wordtrack/caption_api.cpp).
function patchOf(words, startMs) {
  return {
    caption: {
      active: true,
      chunk_text: words.map((w) => w.text).join(" "),
      words,
      chunk_start_ms: startMs,
    },
  };
}

function wordsShown(page) {
  return page.$$eval("#caption-text .caption-word", (nodes) =>
    nodes.map((n) => ({ text: n.textContent, active: n.classList.contains("is-active"), spoken: n.classList.contains("is-spoken") }))
  );
}

function activeIndex(page) {
  return page.evaluate(() => [...document.querySelectorAll("#caption-text .caption-word")].findIndex((n) => n.classList.contains("is-active")));
}

describe("caption bar", () => {
  test("the window as the read opens it, with its texts and the page language", async () => {
    const { window, page, problems } = await captionBar();
    assert.equal(window.title, "Lirevo — Now Reading");
    assert.equal(window.frameless, true);
    assert.equal(window.resizable, false);
    assert.equal(window.on_top, true);
    assert.deepEqual([window.rect?.width, window.rect?.height], [520, 110]);
    const seen = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      region: document.getElementById("caption").getAttribute("aria-label"),
      close: [document.getElementById("caption-close").getAttribute("aria-label"), document.getElementById("caption-close").title],
      waiting: document.getElementById("caption-text").innerText.trim(),
    }));
    assert.deepEqual(seen, {
      lang: "en",
      region: "Now reading",
      close: ["Hide captions", "Hide captions"],
      waiting: "Waiting for speech...",
    });
    assert.deepEqual(problems, []);
  });

  test("takes the theme: panel, readable words, the spoken word in the accent, a visible focus", async () => {
    for (const settings of [{}, { theme: "boring", theme_variant: "light" }, { theme: "neon" }, { theme: "star_seer" }]) {
      const { page, problems } = await captionBar({ settings });
      const waiting = await page.evaluate(() => [
        getComputedStyle(document.querySelector(".caption-waiting")).color,
        getComputedStyle(document.getElementById("caption")).backgroundColor,
      ]);
      await page.evaluate((patch) => window.__lirevo_apply_state(patch), patchOf(
        [{ text: "one", start: 0, duration: 0.2 }, { text: "two", start: 0, duration: 0.2 }, { text: "three", start: 60, duration: 0.2 }],
        Date.now()
      ));
      await waitFor(async () => (await activeIndex(page)) === 1, "word two to be active");
      const look = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const panel = getComputedStyle(document.getElementById("caption"));
        const words = [...document.querySelectorAll(".caption-word")].map((n) => getComputedStyle(n));
        const close = document.getElementById("caption-close");
        close.focus();
        const ring = getComputedStyle(close);
        return {
          panelVar: root.getPropertyValue("--panel").trim(),
          accentVar: root.getPropertyValue("--accent").trim(),
          panel: panel.backgroundColor,
          spoken: words[0].color,
          active: [words[1].color, words[1].backgroundColor],
          coming: words[2].color,
          ring: [ring.outlineColor, ring.outlineStyle],
        };
      });
      assert.ok(look.panelVar, `no --panel in ${JSON.stringify(settings)}`);
      const hex = (rgb) => "#" + rgb.match(/\d+/g).slice(0, 3).map((v) => Number(v).toString(16).padStart(2, "0")).join("").toUpperCase();
      assert.equal(hex(look.active[1]), look.accentVar.toUpperCase(), `the active word's background is the accent in ${JSON.stringify(settings)}`);
      for (const [what, fg, bg] of [
        ["waiting text", ...waiting],
        ["spoken word", look.spoken, look.panel],
        ["active word", look.active[0], look.active[1]],
        ["coming word", look.coming, look.panel],
      ]) {
        assert.ok(contrastOf(fg, bg) >= 4.5, `${what} ${fg} on ${bg} in ${JSON.stringify(settings)}`);
      }
      assert.notEqual(look.ring[1], "none");
      assert.ok(contrastOf(look.ring[0], look.panel) >= 3, `focus ring ${look.ring[0]} on ${look.panel}`);
      assert.deepEqual(problems, []);
    }
  });

  test("marks each word at chunk start + its start by the page's own clock; a new chunk replaces the old", async () => {
    const { page, problems } = await captionBar();
    const start = Date.now() + 300;
    const words = [
      { text: "Captions", start: 0.0, duration: 0.3 },
      { text: "follow", start: 0.6, duration: 0.3 },
      { text: "the", start: 1.2, duration: 0.1 },
      { text: "voice.", start: 1.8, duration: 0.3 },
    ];
    await page.evaluate((patch) => window.__lirevo_apply_state(patch), patchOf(words, start));
    assert.deepEqual((await wordsShown(page)).map((w) => w.text), ["Captions", "follow", "the", "voice."]);
    assert.equal(await page.$eval("#caption-text", (n) => n.innerText.trim()), "Captions follow the voice.");
    // The page is sent nothing more: the words move by its own timers. Sample which word is
    // active against the wall clock.
    const seen = [];
    while (Date.now() < start + 2300) {
      seen.push([Date.now() - start, await activeIndex(page)]);
      await sleep(40);
    }
    for (const [at, index] of seen) {
      const due = words.filter((w) => w.start * 1000 <= at - 60).length - 1;
      const next = words.filter((w) => w.start * 1000 <= at + 60).length - 1;
      assert.ok(index >= due && index <= next, `at ${at} ms word ${index} is active (due ${due}..${next}): ${JSON.stringify(seen)}`);
    }
    const shown = await wordsShown(page);
    assert.deepEqual(shown.map((w) => [w.active, w.spoken]), [[false, true], [false, true], [false, true], [true, false]]);

    // A chunk whose start lies in the past marks its due words at once; its timers replace
    // the old chunk's.
    await page.evaluate((patch) => window.__lirevo_apply_state(patch), patchOf(
      [{ text: "late", start: 0, duration: 0.2 }, { text: "start", start: 0.5, duration: 0.2 }, { text: "later", start: 30, duration: 0.2 }],
      Date.now() - 1000
    ));
    await waitFor(async () => (await activeIndex(page)) === 1, "the late chunk's due word");
    await sleep(200);
    assert.deepEqual((await wordsShown(page)).map((w) => [w.text, w.active]), [["late", false], ["start", true], ["later", false]]);

    // A chunk without words shows its text (empty) and marks nothing.
    await page.evaluate((patch) => window.__lirevo_apply_state(patch), patchOf([], Date.now()));
    assert.equal(await page.$eval("#caption-text", (n) => n.innerText.trim()), "");
    assert.deepEqual(problems, []);
  });

  test("the spoken word stays in sight through a chunk longer than the bar's lines", async () => {
    const { page, window, problems } = await captionBar();
    await page.setViewportSize({ width: window.rect.width, height: window.rect.height });
    // About eight lines of text in the 520 px bar; a word every 60 ms.
    const text = "A naive reader follows every line of this long paragraph while the voice goes on and on past the third line of the bar".split(" ");
    const words = [...text, ...text, ...text].map((t, i) => ({ text: t, start: i * 0.06, duration: 0.05 }));
    await page.evaluate((patch) => window.__lirevo_apply_state(patch), patchOf(words, Date.now() + 200));
    const lines = await page.$eval("#caption-text", (n) => n.scrollHeight / parseFloat(getComputedStyle(n).lineHeight));
    assert.ok(lines > 5, `the chunk takes ${lines} lines: more than the bar shows`);
    const hidden = [];
    let last = -1;
    while (last < words.length - 1) {
      const seen = await page.evaluate(() => {
        const box = document.getElementById("caption-text").getBoundingClientRect();
        const nodes = [...document.querySelectorAll("#caption-text .caption-word")];
        const index = nodes.findIndex((n) => n.classList.contains("is-active"));
        if (index < 0) return { index };
        const r = nodes[index].getBoundingClientRect();
        const inside = r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 && r.bottom <= innerHeight + 0.5;
        return { index, inside };
      });
      if (seen.index >= 0 && !seen.inside) hidden.push(seen.index);
      last = seen.index;
      await sleep(25);
    }
    assert.deepEqual(hidden, [], "words spoken while out of sight");
    // A new chunk starts at its first line again.
    await page.evaluate((patch) => window.__lirevo_apply_state(patch), patchOf(words.slice(0, 3), Date.now()));
    assert.equal(await page.$eval("#caption-text", (n) => n.scrollTop), 0);
    assert.deepEqual(problems, []);
  });

  test("the close control hides the bar, by click and by keyboard, and the read goes on", async () => {
    for (const how of ["click", "keyboard"]) {
      const { host, page, toolbar, problems } = await captionBar();
      if (how === "click") {
        await page.click("#caption-close");
      } else {
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement?.id), "caption-close");
        await page.keyboard.press("Enter");
      }
      // The host logs the dismiss call once it is answered, which may come after the hiding.
      const hidden = await host.waitForWindow(
        "caption_overlay",
        (w) => !w.visible && callsOf(w, "dismiss").length > 0,
        "the bar to hide"
      );
      assert.equal(hidden.alive, true, "dismiss hides the bar, it does not close it");
      assert.equal(callsOf(hidden, "dismiss").length, 1);
      const pulsing = await toolbar.page.evaluate(() => document.querySelector('button[data-id="play"]').classList.contains("is-pulsing"));
      assert.equal(pulsing, true, `the read stopped when the bar was dismissed by ${how}`);
      assert.deepEqual(problems, []);
    }
  });
});
