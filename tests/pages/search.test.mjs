// The dictionary page in Chromium against the real SearchApi on the page host, whose fake
// network answers as the dictionary services do (--http-answers): completions as a keyboard
// combobox, both answer shapes rendered as text, not found, saved words with the star, the
// search_word patch, read-aloud, names and focus.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { callsOf, pageSession, waitFor } from "./support/harness.mjs";

// The host's offline services file names this address for the three dictionary services.
const HOST = "http://127.0.0.1:1";

const HELLO = [
  {
    word: "hello",
    phonetic: "həˈləʊ",
    phonetics: [
      { text: "həˈləʊ", audio: "//ssl.gstatic.com/dictionary/static/sounds/20200429/hello--_gb_1.mp3" },
      { text: "hɛˈləʊ" },
    ],
    meanings: [
      {
        partOfSpeech: "exclamation",
        definitions: [{ definition: "used as a greeting.", example: "hello there, Katie!", synonyms: [], antonyms: [] }],
      },
      { partOfSpeech: "noun", definitions: [{ definition: "an utterance of 'hello'; a greeting." }] },
    ],
  },
];

const LANTERN = {
  en: [
    {
      partOfSpeech: "Noun",
      language: "English",
      definitions: [
        {
          definition:
            'A <a rel="mw:WikiLink" href="/wiki/light" title="light">light</a> in a case<img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script>.',
          parsedExamples: [{ example: "<b>Lantern</b> in <i>hand</i>." }],
        },
        { definition: "" },
      ],
    },
  ],
  fr: [{ partOfSpeech: "Nom", language: "French", definitions: [{ definition: "<i>lanterne</i>" }] }],
};

function completions(query, titles) {
  return {
    url: `${HOST}/w/api.php?action=opensearch&search=${encodeURIComponent(query)}&limit=15&namespace=0&format=json`,
    body: JSON.stringify([query, titles, titles.map(() => ""), titles.map(() => "")]),
  };
}

const ANSWERS = [
  completions("hel", ["hello", "help", "helicopter"]),
  { url: `${HOST}/api/v2/entries/en/hello`, body: JSON.stringify(HELLO) },
  { url: `${HOST}/api/v2/entries/en/*`, status: 404, body: JSON.stringify({ title: "No Definitions Found" }) },
  { url: `${HOST}/api/rest_v1/page/definition/lantern`, body: JSON.stringify(LANTERN) },
  { url: `${HOST}/api/rest_v1/page/definition/slow`, delay_ms: 600, status: 404, body: "{}" },
  { url: `${HOST}/api/rest_v1/page/definition/*`, status: 404, body: JSON.stringify({ title: "Not found." }) },
];

const session = pageSession();

async function dictionary({ settings, answers = ANSWERS } = {}) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "lirevo-search-")), "answers.json");
  fs.writeFileSync(file, JSON.stringify(answers));
  const host = await session.start({ settings, args: ["--http-answers", file] });
  const toolbar = await session.show(host);
  await toolbar.page.evaluate(() => window.lirevo.call("open_search"));
  const view = await session.show(host, "search");
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return { host, ...view };
}

async function lookUp(page, word) {
  await page.fill("#word", word);
  await page.press("#word", "Enter");
  await page.waitForFunction(() => document.getElementById("status").getAttribute("data-kind") !== "busy");
}

describe("dictionary page", () => {
  test("texts, language and names come from the ready record", async () => {
    const { page, problems } = await dictionary();
    const seen = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.getElementById("title").textContent,
      placeholder: document.getElementById("word").placeholder,
      label: document.getElementById("word-label").textContent,
      role: document.getElementById("word").getAttribute("role"),
      status: document.getElementById("status").textContent,
      saved: document.getElementById("no-saved").textContent,
      focused: document.activeElement.id,
    }));
    assert.deepEqual(seen, {
      lang: "en",
      title: "Dictionary Search",
      placeholder: "Type a word...",
      label: "Type a word and press Enter to search",
      role: "combobox",
      status: "Type a word and press Enter to search",
      saved: "No saved words yet - tap the star next to a word to save it.",
      focused: "word",
    });
    // Every control has a name.
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll("button, input")]
        .filter((n) => !n.closest("[hidden]"))
        .filter((n) => !(n.getAttribute("aria-label") || n.textContent.trim() || (n.labels && n.labels.length)))
        .map((n) => n.id || n.outerHTML)
    );
    assert.deepEqual(unnamed, []);
    assert.deepEqual(problems, []);
  });

  test("completions are a listbox driven from the keyboard", async () => {
    const { page, problems } = await dictionary();
    await page.focus("#word");
    await page.keyboard.type("hel");
    await page.waitForSelector("#suggestions:not([hidden]) [role=option]");
    const options = await page.$$eval("#suggestions [role=option]", (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(options, ["hello", "help", "helicopter"]);
    assert.equal(await page.getAttribute("#word", "aria-expanded"), "true");

    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    const active = await page.evaluate(() => {
      const id = document.getElementById("word").getAttribute("aria-activedescendant");
      const node = document.getElementById(id);
      return { text: node.textContent, selected: node.getAttribute("aria-selected"), focus: document.activeElement.id };
    });
    assert.deepEqual(active, { text: "hello", selected: "true", focus: "word" });

    // Escape closes only the list; the dialog stays.
    await page.keyboard.press("Escape");
    assert.equal(await page.getAttribute("#word", "aria-expanded"), "false");
    assert.equal(await page.isHidden("#suggestions"), true);

    await page.keyboard.press("ArrowDown");
    await page.waitForSelector("#suggestions:not([hidden]) [role=option]");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#result:not([hidden])");
    assert.equal(await page.inputValue("#word"), "hello");
    assert.equal(await page.textContent("#result-word"), "hello");
    assert.deepEqual(problems, []);
  });

  test("the first service's answer: phonetic, pronunciation, meanings, examples", async () => {
    const { host, page, problems } = await dictionary();
    await lookUp(page, "  Hello ");
    const shown = await page.evaluate(() => ({
      word: document.getElementById("result-word").textContent,
      source: document.getElementById("result").dataset.source,
      phonetic: document.querySelector(".phonetic").textContent,
      audio: document.querySelector(".audio").getAttribute("aria-label"),
      parts: [...document.querySelectorAll("#entries h3")].map((n) => n.textContent),
      definitions: [...document.querySelectorAll("#entries li.definition > span")].map((n) => n.textContent),
      examples: [...document.querySelectorAll("#entries .example")].map((n) => n.textContent),
    }));
    assert.deepEqual(shown, {
      word: "hello",
      source: "free_dict",
      phonetic: "həˈləʊ",
      audio: "Read aloud həˈləʊ",
      parts: ["exclamation", "noun"],
      definitions: ["used as a greeting.", "an utterance of 'hello'; a greeting."],
      examples: ["\u201Chello there, Katie!\u201D"],
    });
    // The pronunciation is played by the program, from its address as the answer gave it.
    await page.click(".audio");
    const window = await host.waitForCalls("search", "play_audio");
    const call = window.calls.find((c) => c.method === "play_audio");
    assert.deepEqual(call.args, ["//ssl.gstatic.com/dictionary/static/sounds/20200429/hello--_gb_1.mp3"]);
    assert.deepEqual(problems, []);
  });

  test("Wiktionary's HTML is shown as text, English first, nothing live", async () => {
    const { page, problems } = await dictionary();
    await lookUp(page, "Lantern");
    const shown = await page.evaluate(() => ({
      source: document.getElementById("result").dataset.source,
      definitions: [...document.querySelectorAll("#entries li.definition > span")].map((n) => n.textContent),
      examples: [...document.querySelectorAll("#entries .example")].map((n) => n.textContent),
      languages: [...document.querySelectorAll("#entries h4")].map((n) => n.textContent),
      markup: document.querySelectorAll("#entries a, #entries img, #entries script, #entries b").length,
      pwned: window.__pwned || 0,
    }));
    assert.deepEqual(shown, {
      source: "wiktionary",
      definitions: ["A light in a case.", "lanterne"],
      examples: ["\u201CLantern in hand.\u201D"],
      languages: ["French"],
      markup: 0,
      pwned: 0,
    });
    assert.deepEqual(problems, []);
  });

  test("not found, an empty word, and a busy status while the services answer", async () => {
    const { page, problems } = await dictionary();
    await page.fill("#word", "slow");
    await page.press("#word", "Enter");
    assert.equal(await page.getAttribute("#status", "data-kind"), "busy");
    assert.equal(await page.textContent("#status"), "Searching...");
    await page.waitForFunction(() => document.getElementById("status").getAttribute("data-kind") === "error");
    assert.equal(await page.textContent("#status"), "Word not found: slow");
    assert.equal(await page.isHidden("#result"), true);

    await lookUp(page, "   ");
    assert.equal(await page.textContent("#status"), "Please enter a word");

    await lookUp(page, "x".repeat(10000));
    assert.match(await page.textContent("#status"), /^Word not found/);
    assert.deepEqual(problems, []);
  });

  test("services out of reach or failing are told apart from a word they lack, in the interface language", async () => {
    // Nothing answers but "broken", which both services fail with 500.
    const failing = [
      { url: `${HOST}/api/v2/entries/en/broken`, status: 500, body: "{}" },
      { url: `${HOST}/api/rest_v1/page/definition/broken`, status: 500, body: "<html>oops</html>" },
    ];
    for (const [language, offline, failed] of [
      ["en", "No connection - check your network", "The service answered with an error"],
      ["de", "Keine Verbindung - Netzwerk prüfen", "Der Dienst hat mit einem Fehler geantwortet"],
    ]) {
      const { page, problems } = await dictionary({ settings: { app_language: language }, answers: failing });
      await lookUp(page, "light");
      assert.equal(await page.getAttribute("#status", "data-kind"), "error");
      assert.equal(await page.textContent("#status"), offline);
      await lookUp(page, "broken");
      assert.equal(await page.textContent("#status"), failed);
      assert.equal(await page.isHidden("#result"), true);
      assert.deepEqual(problems, []);
    }
  });

  test("the star saves and removes the word; the list is kept in the settings", async () => {
    const { host, page, problems } = await dictionary({ settings: { saved_words: [{ word: "anchor", at: 1 }] } });
    assert.deepEqual(await page.$$eval("#saved-list button.word", (n) => n.map((b) => b.textContent)), ["anchor"]);
    assert.equal(await page.isHidden("#no-saved"), true);
    await lookUp(page, "hello");
    assert.equal(await page.getAttribute("#star", "aria-pressed"), "false");
    await page.focus("#star");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("star").getAttribute("aria-pressed") === "true");
    assert.deepEqual(await page.$$eval("#saved-list button.word", (n) => n.map((b) => b.textContent)), ["hello", "anchor"]);
    assert.deepEqual(
      host.settings().saved_words.map((r) => r.word),
      ["hello", "anchor"]
    );
    // A saved word looks itself up; its remove button names the word.
    assert.equal(await page.getAttribute("#saved-list li:nth-child(2) .remove", "aria-label"), "Remove: anchor");
    await page.click("#saved-list li:nth-child(2) .remove");
    await waitFor(() => host.settings().saved_words.length === 1, "anchor removed");
    await page.click("#star");
    await page.waitForFunction(() => document.getElementById("star").getAttribute("aria-pressed") === "false");
    await page.waitForSelector("#no-saved:not([hidden])");
    assert.deepEqual(host.settings().saved_words, []);
    assert.deepEqual(problems, []);
  });

  test("search_word pushed into the open dialog is shown and looked up", async () => {
    const { page, problems } = await dictionary();
    await page.evaluate(() => window.__lirevo_apply_state({ search_word: "Hello" }));
    await page.waitForSelector("#result:not([hidden])");
    assert.equal(await page.inputValue("#word"), "Hello");
    assert.equal(await page.textContent("#result-word"), "hello");
    assert.deepEqual(problems, []);
  });

  test("read aloud speaks the word and pulses; focus is visible; Escape closes", async () => {
    const { host, page, problems } = await dictionary();
    await lookUp(page, "hello");
    await page.focus("#speak");
    await page.keyboard.press("Enter");
    const window = await host.waitForCalls("search", "speak");
    assert.deepEqual(window.calls.find((c) => c.method === "speak").args, ["hello"]);
    await page.waitForFunction(() => document.getElementById("speak").classList.contains("is-pulsing"));
    // While it reads the button is Stop: its name, and a stop square for its icon.
    const button = () =>
      page.evaluate(() => {
        const node = document.getElementById("speak");
        const [icon, stop] = ["svg:not(.stop-glyph)", "svg.stop-glyph"].map((s) => node.querySelector(s));
        return {
          label: node.getAttribute("aria-label"),
          title: node.title,
          icon: getComputedStyle(icon).display !== "none",
          stop: !!stop && getComputedStyle(stop).display !== "none",
        };
      });
    assert.deepEqual(await button(), { label: "Stop", title: "Stop", icon: false, stop: true });
    assert.equal(await page.getAttribute(".audio", "aria-label"), "Read aloud həˈləʊ", "only the pressed button");
    await page.keyboard.press("Enter");
    await host.waitForCalls("search", "stop_speaking");
    await page.waitForFunction(() => !document.getElementById("speak").classList.contains("is-pulsing"));
    assert.deepEqual(await button(), { label: "Read aloud", title: "Read aloud", icon: true, stop: false });
    assert.equal(callsOf(await host.window("search"), "speak").length, 1, "Stop starts nothing");
    await page.focus("#speak");

    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return { style: style.outlineStyle, width: style.outlineWidth };
    });
    assert.deepEqual(ring, { style: "solid", width: "2px" });

    await page.keyboard.press("Escape");
    await host.waitForWindow("search", (w) => !w.alive, "the dialog to close");
    assert.deepEqual(problems, []);
  });
});
