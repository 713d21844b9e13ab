// The toolbar page, driven in Chromium against the real toolbar API on the page host.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { callsOf, pageSession, waitFor } from "./support/harness.mjs";

const BUTTONS = [
  ["play", "Play"],
  ["stop", "Stop"],
  ["pause", "Pause"],
  ["speed", "Speed"],
  ["voice", "Voice"],
  ["dictionary", "Dictionary"],
  ["translate", "Translate"],
  ["summarize", "Summarize"],
  ["ocr", "OCR"],
  ["write", "Write"],
  ["settings", "Settings"],
];
const READY_STATUS = "Ready - mark text to read";

const session = pageSession();

const { start, show } = session;

// The page has handled its ready record when its buttons are there.
async function toolbarReady(page) {
  await page.waitForFunction((count) => document.querySelectorAll("#buttons button[data-id]").length === count, BUTTONS.length);
}

function buttonsOf(page) {
  return page.$$eval("#buttons button[data-id]", (nodes) =>
    nodes.map((node) => ({
      id: node.getAttribute("data-id"),
      caption: node.querySelector(".caption")?.textContent ?? null,
      title: node.getAttribute("title"),
      disabled: node.getAttribute("aria-disabled"),
    }))
  );
}

function lastCall(window, method) {
  return callsOf(window, method).at(-1);
}

describe("toolbar start-up", () => {
  test("builds the eleven buttons in toolbar order with their captions and the Play tooltip", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);

    const buttons = await buttonsOf(page);
    assert.deepEqual(
      buttons.map((b) => [b.id, b.caption]),
      BUTTONS
    );
    assert.equal(buttons[0].title, "Play (F8)");
    assert.deepEqual(problems, []);
  });

  test("shows the status and the playback lock that ready pushes, then sizes and shows its window", async () => {
    const host = await start();
    const before = await host.window();
    assert.equal(before.visible, false, "the toolbar is created hidden");
    assert.equal(before.shows, 0);

    const { page, problems } = await show(host);
    await page.waitForFunction((text) => document.getElementById("status-text").textContent === text, READY_STATUS);
    await toolbarReady(page);
    const buttons = await buttonsOf(page);
    for (const id of ["stop", "pause"]) {
      assert.equal(buttons.find((b) => b.id === id).disabled, "true", `${id} is locked before any read`);
    }
    assert.equal(buttons.find((b) => b.id === "play").disabled, null);

    // The page reports again when its fonts settle: wait for the window to match the page.
    const { window, measured } = await waitFor(async () => {
      const window = await host.window();
      const measured = await page.evaluate(() => {
        const app = document.getElementById("app");
        return [app.scrollWidth, app.scrollHeight];
      });
      const same = window.visible && window.rect.width === measured[0] && window.rect.height === measured[1];
      return same ? { window, measured } : null;
    }, "the toolbar to be shown at the size of its content");
    assert.equal(window.shows, 1);
    assert.ok(window.scripts_delivered >= 2, "both patches of ready reached the page");
    const resize = lastCall(window, "resize_to_content");
    assert.ok(resize, "the page called resize_to_content");
    const [width, height] = resize.args;
    // The window takes the size the page measured, cut to whole pixels.
    assert.deepEqual([Math.trunc(width), Math.trunc(height)], measured);
    assert.ok(width > 300 && height > 20, `a plausible toolbar size, got ${width}x${height}`);
    assert.deepEqual(problems, []);
  });

  test("takes the hotkey and the position from the settings file", async () => {
    const host = await start({ settings: { hotkey: "f9", toolbar_x: 40, toolbar_y: 60 } });
    const { page, problems } = await show(host);
    await toolbarReady(page);

    const buttons = await buttonsOf(page);
    assert.equal(buttons[0].title, "Play (F9)");
    const window = await host.window();
    assert.deepEqual([window.rect.x, window.rect.y], [40, 60]);
    assert.deepEqual(problems, []);
  });
});

describe("toolbar controls", () => {
  test("the minimize control minimizes the window and the program keeps running", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);

    await page.click('[data-control="minimize"]');
    const window = await host.waitForWindow("toolbar", (w) => w.minimized, "the toolbar to be minimized");
    assert.equal(window.alive, true);
    assert.equal(host.finished, null);
    assert.deepEqual(problems, []);
  });

  test("the close control ends the program, which saves the toolbar position", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);
    const window = await host.waitForWindow("toolbar", (w) => w.visible, "the toolbar to be shown");

    await page.click('[data-control="close"]');
    const { code, signal } = await host.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    const settings = host.settings();
    assert.equal(settings.toolbar_x, window.rect.x);
    assert.equal(settings.toolbar_y, window.rect.y);
    assert.deepEqual(problems, []);
  });

  // Button -> the operation its click asks for. Stop and pause are locked until a read starts.
  // Speed and voice open popovers (tested with them).
  const CLICKS = [
    ["play", "play"],
    ["dictionary", "open_search"],
    ["translate", "open_translate"],
    ["summarize", "open_summary"],
    ["ocr", "open_ocr"],
    ["write", "toggle_write_mode"],
    ["settings", "open_settings"],
    ["stop", null],
    ["pause", null],
  ];

  const LOCKED = ["stop", "pause"];
  const ON_ITS_OWN = ["resize_to_content", "load_voices"];

  test("each button asks for its own operation, locked ones for none", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);

    for (const [id, method] of CLICKS) {
      const before = (await host.window()).calls.length;
      // A locked button looks disabled but can still be pressed: it must then do nothing.
      await page.click(`button[data-id="${id}"]`, { force: LOCKED.includes(id) });
      // A marker call after the click. The host logs a call once it is answered, and a call
      // that opens a window may be answered after the marker: wait for both, then compare
      // what was asked, in any order.
      await page.evaluate(() => window.lirevo.call("track_last_external_window"));
      const expected = method ? [method, "track_last_external_window"] : ["track_last_external_window"];
      // The page also calls on its own (a late resize when fonts or images settle): leave
      // those out.
      const asked = (window) =>
        window.calls
          .slice(before)
          .map((call) => call.method)
          .filter((name) => !ON_ITS_OWN.includes(name));
      const window = await host.waitForWindow(
        "toolbar",
        (w) => expected.every((name) => asked(w).includes(name)),
        `the calls of button ${id}`
      );
      assert.deepEqual(asked(window).sort(), [...expected].sort(), `button ${id}`);
    }
    assert.deepEqual(problems, []);
  });

  test("Settings opens the settings window once, and the status line stays as it was", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);
    const before = await page.textContent("#status-text");

    await page.click('button[data-id="settings"]');
    await host.waitForWindow("settings", (w) => w.alive, "the settings window");
    await page.click('button[data-id="settings"]');
    await host.waitForCalls("toolbar", "open_settings", 2);
    const state = await host.state();
    assert.deepEqual(state.windows.filter((w) => w.alive).map((w) => w.name), ["toolbar", "settings"]);
    assert.equal(await page.textContent("#status-text"), before);
    assert.deepEqual(problems, []);
  });

  test("pressing the grip asks for a window drag, pressing a button does not", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);

    const press = async (selector) => {
      const box = await page.locator(selector).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      await page.evaluate(() => window.lirevo.call("track_last_external_window"));
      return (await host.window()).drag_requests;
    };
    assert.equal(await press(".grip"), 1);
    assert.equal(await press('button[data-id="play"] .caption'), 1);
    assert.deepEqual(problems, []);
  });
});

describe("reading speed", () => {
  const shownSpeed = (page) =>
    page.evaluate(() => [document.getElementById("speed-range").value, document.getElementById("speed-value").textContent]);

  test("the slider sets the speed, which is saved and shown again after a restart", async () => {
    const host = await start({ settings: { speed: 200 } });
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await page.click('button[data-id="speed"]');
    await page.waitForSelector("#speed-popover:not([hidden])");
    assert.deepEqual(await shownSpeed(page), ["200", "200"], "the stored speed, not the default");

    // The popover focuses the slider: each arrow key is one step and one change.
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowLeft");
    const window = await host.waitForCalls("toolbar", "set_speed", 3);
    assert.deepEqual(
      callsOf(window, "set_speed").map((c) => c.args),
      [[199], [198], [197]]
    );
    await waitFor(async () => host.settings().speed === 197, "the speed to be saved");
    assert.equal((await page.evaluate(() => window.lirevo.call("ready"))).speed, 197);

    // The next run starts from the saved file.
    const again = await start({ settings: host.settings() });
    const next = await show(again);
    await toolbarReady(next.page);
    await next.page.click('button[data-id="speed"]');
    assert.deepEqual(await shownSpeed(next.page), ["197", "197"]);
    assert.deepEqual(problems, []);
    assert.deepEqual(next.problems, []);
  });

  test("changes made faster than the program answers reach it one at a time, the last one kept", async () => {
    const host = await start({ settings: { speed: 200 } });
    const { page, problems } = await show(host);
    await toolbarReady(page);
    // Each set_speed answer comes 300 ms late: calls sent at once would overlap, and the
    // program, which runs each call on a thread of its own, could store them in any order.
    await page.evaluate(() => {
      const call = window.lirevo.call;
      window.__speedCalls = { open: 0, most: 0 };
      window.lirevo.call = (method, ...args) => {
        if (method !== "set_speed") return call(method, ...args);
        const seen = window.__speedCalls;
        seen.most = Math.max(seen.most, ++seen.open);
        return call(method, ...args)
          .then((result) => new Promise((resolve) => setTimeout(() => resolve(result), 300)))
          .finally(() => seen.open--);
      };
    });
    await page.click('button[data-id="speed"]');
    await page.waitForSelector("#speed-popover:not([hidden])");
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowRight");
    assert.deepEqual(await shownSpeed(page), ["204", "204"], "the slider moves at once");
    const window = await host.waitForCalls("toolbar", "set_speed", 4);
    assert.deepEqual(
      callsOf(window, "set_speed").map((c) => c.args),
      [[201], [202], [203], [204]]
    );
    await waitFor(async () => host.settings().speed === 204, "the last speed to be saved");
    await waitFor(() => page.evaluate(() => window.__speedCalls.open === 0), "the answers");
    assert.equal(await page.evaluate(() => window.__speedCalls.most), 1, "set_speed calls overlapped");
    assert.deepEqual(problems, []);
  });
});

describe("toolbar bridge", () => {
  // [what, the call, the error the page's promise rejects with]
  const BAD_CALLS = [
    ["an unknown operation", ["no_such_method"], { kind: "unknown_method", message: "no such operation" }],
    ["a text where a number belongs", ["resize_to_content", "x", 1],
      { kind: "bad_arguments", message: "argument 1 has the wrong kind" }],
    ["too few arguments", ["resize_to_content", 500], { kind: "bad_arguments", message: "takes 2 arguments, got 1" }],
    ["too many arguments", ["minimize", 1], { kind: "bad_arguments", message: "takes 0 arguments, got 1" }],
    ["an internal operation", ["_cleanup"], { kind: "unknown_method", message: "no such operation" }],
    ["no operation named", [""], { kind: "unknown_method", message: "the call names no operation" }],
  ];

  // How a call settled in the page: {result} or {error: {name, kind, message}}.
  function settle(page, args) {
    return page.evaluate(
      (args) =>
        window.lirevo.call(...args).then(
          (result) => ({ result }),
          (err) => ({ error: { name: err.name, kind: err.kind, message: err.message, isError: err instanceof Error } })
        ),
      args
    );
  }

  test("a bad call rejects with its kind and message, and the page and the program keep working", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);
    const shown = await host.waitForWindow("toolbar", (w) => w.visible, "the toolbar to be shown");

    for (const [what, call, error] of BAD_CALLS) {
      assert.deepEqual(await settle(page, call), { error: { name: "LirevoCallError", isError: true, ...error } }, what);
    }
    // An operation's own neutral answer is a result, not a failure: a history entry that
    // does not exist reads as false.
    assert.deepEqual(await settle(page, ["read_from_history", 99]), { result: false });
    // The host logs what each refused call answered.
    const logged = await host.waitForCalls("toolbar", "no_such_method");
    assert.deepEqual(
      logged.calls.find((c) => c.method === "no_such_method"),
      { method: "no_such_method", args: [], result: null, error: { kind: "unknown_method", message: "no such operation" } }
    );
    const window = await host.window();
    assert.deepEqual(window.rect, shown.rect, "no bad call changed the window");
    assert.equal(window.minimized, false);
    assert.equal(window.alive, true);

    // The same page still gets real answers and its calls still act.
    const record = await page.evaluate(() => window.lirevo.call("ready"));
    assert.equal(record.texts.captions.play, "Play");
    assert.equal(await page.evaluate(() => window.lirevo.call("resize_to_content", 640.7, 90.2)), null);
    const resized = await host.waitForWindow("toolbar", (w) => w.rect.width === 640, "the window to take 640x90");
    assert.equal(resized.rect.height, 90);
    assert.equal(await page.textContent("#status-text"), "Ready - mark text to read");
    assert.deepEqual(problems, []);
  });

  test("a call answers in the page that made it, with the reply of its own id", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);

    // Many calls in flight at once, each running on its own thread: every promise must get
    // the answer of its own call.
    const results = await page.evaluate(() =>
      Promise.all(
        Array.from({ length: 20 }, (_, i) =>
          i % 2
            ? window.lirevo.call("ready").then((r) => typeof r?.speed)
            : window.lirevo.call("no_such_method_" + i).then(
                () => "resolved",
                (err) => err.kind
              )
        )
      )
    );
    assert.deepEqual(
      results,
      Array.from({ length: 20 }, (_, i) => (i % 2 ? "number" : "unknown_method"))
    );
    await waitFor(async () => (await host.window()).calls.length >= 20, "every call to be logged");
    assert.deepEqual(problems, []);
  });
});

describe("voice picker", () => {
  // The page host offers the built-in online voices (its voice service is unreachable) and
  // four local voices: "gmw/en-US" (en-US), "gmw/en-GB-x-rp" (en-GB), "gmw/da" (no region:
  // listed under Danish) and "iro/chr" (chr-US-Qaaa-x-west: no two-letter language, so an
  // unknown locale).
  const LANGUAGES = ["da", "da-DK", "de-DE", "en-AU", "en-GB", "en-US", "es-ES", "fr-FR", "unknown"];

  async function openPicker(page) {
    await page.click('button[data-id="voice"]');
    await page.waitForSelector("#voice-popover:not([hidden])");
    await page.waitForFunction(() => document.querySelectorAll("#voice-language option").length > 0);
  }

  function pickerState(page) {
    return page.evaluate(() => ({
      languages: [...document.querySelectorAll("#voice-language option")].map((o) => o.value),
      languageLabels: [...document.querySelectorAll("#voice-language option")].map((o) => o.textContent),
      language: document.getElementById("voice-language").value,
      voices: [...document.querySelectorAll("#voice-select option")].map((o) => [o.value, o.textContent]),
      voice: document.getElementById("voice-select").value,
      expanded: document.querySelector('button[data-id="voice"]').getAttribute("aria-expanded"),
    }));
  }

  const argsOf = (window, method) => callsOf(window, method).map((call) => call.args);

  test("lists languages, filters voices by language, stores the choice and keeps it over a reload", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await openPicker(page);

    let picker = await pickerState(page);
    assert.deepEqual(picker.languages, LANGUAGES);
    assert.equal(picker.languageLabels[0], "Danish");
    assert.equal(picker.languageLabels[1], "DK | Danish (da-DK)");
    assert.equal(picker.languageLabels.at(-1), "Unknown");
    assert.equal(picker.expanded, "true");
    // Nothing stored: the interface language's voice, online first, is shown.
    assert.equal(picker.language, "en-US");
    assert.equal(picker.voice, "edge::en-US-AriaNeural");

    // A language shows only its voices, the online ones first; its first voice is chosen.
    await page.selectOption("#voice-language", "en-GB");
    picker = await pickerState(page);
    assert.deepEqual(
      picker.voices.map(([key]) => key),
      ["edge::en-GB-LibbyNeural", "edge::en-GB-RyanNeural", "windows::gmw/en-GB-x-rp"]
    );
    await page.selectOption("#voice-select", "edge::en-GB-RyanNeural");
    const window = await host.waitForCalls("toolbar", "set_voice", 2);
    assert.deepEqual(argsOf(window, "set_voice"), [["edge::en-GB-LibbyNeural"], ["edge::en-GB-RyanNeural"]]);
    await waitFor(async () => host.settings().webview_voice_key === "edge::en-GB-RyanNeural", "the key to be saved");

    // A voice tagged with its language alone is offered under that language; one without a
    // known locale under the unknown language, not under a language found inside its tag.
    await page.selectOption("#voice-language", "da");
    assert.deepEqual((await pickerState(page)).voices, [["windows::gmw/da", "Danish | Danish"]]);
    await page.selectOption("#voice-language", "unknown");
    assert.deepEqual((await pickerState(page)).voices, [["windows::iro/chr", "Unknown | Cherokee_"]]);
    await page.selectOption("#voice-language", "en-GB");
    await page.selectOption("#voice-select", "edge::en-GB-RyanNeural");
    await waitFor(async () => host.settings().webview_voice_key === "edge::en-GB-RyanNeural", "Ryan again");

    await page.reload();
    await toolbarReady(page);
    await openPicker(page);
    picker = await pickerState(page);
    assert.equal(picker.language, "en-GB");
    assert.equal(picker.voice, "edge::en-GB-RyanNeural");
    assert.deepEqual(problems, []);
  });

  test("an open list is named as its label reads and no tooltip can lie over it", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await openPicker(page);
    const titled = () =>
      page.evaluate(() => [...document.querySelectorAll("[title]")].map((n) => n.id || n.className));
    assert.ok((await titled()).length > 0, "the buttons carry tooltips");
    for (const id of ["voice-language", "voice-select"]) {
      await page.click(`#${id}`);
      await page.waitForSelector(`#${id}-list:not([hidden])`);
      const list = await page.evaluate((id) => {
        const node = document.getElementById(`${id}-list`);
        const label = document.getElementById(node.getAttribute("aria-labelledby"));
        return { name: label && label.textContent, select: document.getElementById(id).labels[0].textContent };
      }, id);
      assert.equal(list.name, list.select, `${id}: the list bears its select's label`);
      assert.deepEqual(await titled(), [], `${id}: no tooltip while the list is open`);
      await page.keyboard.press("Escape");
      await page.waitForSelector(`#${id}-list[hidden]`, { state: "attached" });
      assert.ok((await titled()).length > 0, `${id}: the tooltips are back once the list closes`);
    }
    assert.equal(await page.textContent("#voice-select-label"), "Voice", "written as Language beside it");
    assert.deepEqual(problems, []);
  });

  test("with no voice chosen the interface language's online voice is shown; a language picked chooses its online voice first", async () => {
    for (const [language, locale, voice] of [
      ["en", "en-US", "edge::en-US-AriaNeural"],
      ["da", "da-DK", "edge::da-DK-ChristelNeural"],
      ["de", "de-DE", "edge::de-DE-ConradNeural"],
    ]) {
      const host = await start({ settings: { app_language: language } });
      const { page, problems } = await show(host);
      await toolbarReady(page);
      await openPicker(page);
      const picker = await pickerState(page);
      assert.equal(picker.language, locale, language);
      assert.equal(picker.voice, voice, language);
      assert.deepEqual(problems, []);
    }

    const host = await start({ settings: { app_language: "de" } });
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await openPicker(page);
    await page.selectOption("#voice-language", "en-US");
    const picker = await pickerState(page);
    assert.equal(picker.voice, "edge::en-US-AriaNeural");
    assert.deepEqual(picker.voices.at(-1), ["windows::gmw/en-US", "US | Englisch | English (America)"], "the local voice last, its language named in German");
    await waitFor(async () => host.settings().webview_voice_key === "edge::en-US-AriaNeural", "the online voice to be stored");
    assert.deepEqual(problems, []);
  });

  // Colours as the browser computes them, and the palette token each should be.
  function listLook(page) {
    return page.evaluate(() => {
      const probe = document.createElement("div");
      document.body.appendChild(probe);
      const token = (name) => {
        probe.style.color = `var(${name})`;
        return getComputedStyle(probe).color;
      };
      const list = document.querySelector("#voice-language-list");
      const selected = list.querySelector('[aria-selected="true"]');
      const other = list.querySelector('[aria-selected="false"]');
      const look = {
        list: [getComputedStyle(list).backgroundColor, getComputedStyle(other).color],
        selected: [getComputedStyle(selected).backgroundColor, getComputedStyle(selected).color],
        want: { list: [token("--dropdown_bg"), token("--text")], selected: [token("--sel_bg"), token("--sel_fg")] },
      };
      probe.remove();
      return look;
    });
  }

  test("the lists open drawn by the page in the theme's colours and choose like the select", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await openPicker(page);
    const before = await page.evaluate(() => document.getElementById("app").offsetHeight);

    // A press on the select opens the page's list (the toolkit's popup is not used).
    await page.click("#voice-language");
    await page.waitForSelector("#voice-language-list:not([hidden])");
    assert.equal(await page.getAttribute("#voice-language", "aria-expanded"), "true");
    const rows = await page.$$eval("#voice-language-list .picker-option", (nodes) =>
      nodes.map((n) => [n.getAttribute("data-value"), n.getAttribute("aria-selected")])
    );
    assert.deepEqual(rows.map(([value]) => value), LANGUAGES);
    assert.deepEqual(rows.filter(([, chosen]) => chosen === "true"), [["en-US", "true"]]);
    const look = await listLook(page);
    assert.deepEqual(look.list, look.want.list);
    assert.deepEqual(look.selected, look.want.selected);
    const open = await page.evaluate(() => {
      const list = document.getElementById("voice-language-list").getBoundingClientRect();
      const app = document.getElementById("app").getBoundingClientRect();
      return { listBottom: list.bottom, appBottom: app.bottom, height: app.height };
    });
    assert.ok(open.listBottom <= open.appBottom, "the page, and so the window, has room for the list");
    assert.ok(open.height > before);

    // A row chooses its language: its voices are listed and the first is stored.
    await page.click('#voice-language-list .picker-option[data-value="en-GB"]');
    await page.waitForSelector("#voice-language-list", { state: "hidden" });
    assert.equal((await pickerState(page)).language, "en-GB");
    await waitFor(async () => host.settings().webview_voice_key === "edge::en-GB-LibbyNeural", "the first en-GB voice");

    // The keyboard: Enter opens, arrows move, Enter chooses; Escape closes the list alone.
    await page.focus("#voice-select");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#voice-select-list:not([hidden])");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#voice-select-list", { state: "hidden" });
    await waitFor(async () => host.settings().webview_voice_key === "windows::gmw/en-GB-x-rp", "the third voice");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#voice-select-list:not([hidden])");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#voice-select-list", { state: "hidden" });
    assert.equal(await page.isVisible("#voice-popover"), true, "Escape closed the list, not the picker");
    assert.equal(await page.evaluate(() => document.getElementById("app").offsetHeight), before);
    assert.deepEqual(problems, []);
  });

  test("a playing preview shows that it plays, and pressing the button again stops it", async () => {
    const host = await start({ settings: { webview_voice_key: "windows::gmw/en-GB-x-rp" } });
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await openPicker(page);

    await page.click("#voice-preview");
    // The page host's local voice speaks each preview for 20 s unless stopped.
    await page.waitForSelector("#voice-preview.is-playing");
    assert.equal(await page.getAttribute("#voice-preview", "aria-pressed"), "true");
    assert.equal(await page.getAttribute("#voice-preview", "aria-label"), "Stop preview");
    assert.equal(await page.isVisible("#voice-preview .picker-stop-icon"), true);

    const started = Date.now();
    await page.click("#voice-preview");
    await page.waitForSelector("#voice-preview:not(.is-playing)");
    assert.ok(Date.now() - started < 10000, "stopped, not played to its end");
    assert.equal(await page.getAttribute("#voice-preview", "aria-pressed"), "false");
    const window = await host.waitForCalls("toolbar", "stop_preview");
    assert.deepEqual(
      window.calls.filter((c) => ["preview_voice", "stop_preview"].includes(c.method)).map((c) => c.method),
      ["preview_voice", "stop_preview"]
    );
    assert.deepEqual(problems, []);
  });

  test("the preview button previews the shown voice; Escape closes the picker", async () => {
    const host = await start({ settings: { webview_voice_key: "windows::gmw/en-GB-x-rp" } });
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await openPicker(page);
    assert.equal((await pickerState(page)).voice, "windows::gmw/en-GB-x-rp");

    await page.click("#voice-preview");
    const window = await host.waitForCalls("toolbar", "preview_voice");
    assert.deepEqual(argsOf(window, "preview_voice"), [["windows::gmw/en-GB-x-rp"]]);
    assert.deepEqual(argsOf(window, "set_voice"), [], "showing a stored voice stores nothing");

    await page.keyboard.press("Escape");
    await page.waitForSelector("#voice-popover", { state: "hidden" });
    // The speed popover and the voice picker are never open together.
    await page.click('button[data-id="speed"]');
    await page.waitForSelector("#speed-popover:not([hidden])");
    await openPicker(page);
    assert.equal(await page.isHidden("#speed-popover"), true);
    assert.deepEqual(problems, []);
  });
});

describe("reading", () => {
  // Keeps every status and flag the program pushes from now on.
  async function recordPatches(page) {
    await page.evaluate(() => {
      const apply = window.__lirevo_apply_state;
      window.__seen = [];
      window.__lirevo_apply_state = (patch) => {
        window.__seen.push(typeof patch === "string" ? JSON.parse(patch) : patch);
        return apply(patch);
      };
    });
  }
  const seenStatuses = (page) =>
    page.evaluate(() => window.__seen.filter((p) => p.status).map((p) => p.status.text));
  const playState = (page) =>
    page.evaluate(() => {
      const play = document.querySelector('button[data-id="play"]');
      const stop = document.querySelector('button[data-id="stop"]');
      return {
        pulsing: play.classList.contains("is-pulsing"),
        stopLocked: stop.getAttribute("aria-disabled") === "true",
        status: document.getElementById("status-text").textContent,
        error: document.getElementById("status").classList.contains("is-error"),
      };
    });

  test("Play with nothing marked and an empty clipboard says so as an error, then shows ready", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await recordPatches(page);

    await page.click('button[data-id="play"]');
    await waitFor(async () => (await seenStatuses(page)).includes("Ready - mark text to read (F8)"), "the ready status");
    const statuses = await seenStatuses(page);
    assert.deepEqual(statuses.slice(0, 4), ["FINDING...", "No text found", "Fetching text...", "No text marked"]);
    const errors = await page.evaluate(() => window.__seen.filter((p) => p.status && p.status.is_error).map((p) => p.status.text));
    assert.deepEqual(errors, ["No text marked"]);
    assert.equal((await playState(page)).pulsing, false);
    assert.deepEqual(problems, []);
  });

  test("Play reads the clipboard's text: the Play button pulses and Stop ends the read", async () => {
    const host = await start({ args: ["--clipboard", "A sentence   from the\nclipboard."] });
    const { page, problems } = await show(host);
    await toolbarReady(page);
    await recordPatches(page);

    await page.click('button[data-id="play"]');
    const reading = await waitFor(async () => {
      const now = await playState(page);
      return now.pulsing && !now.stopLocked ? now : null;
    }, "the read to start");
    assert.equal(reading.error, false);
    const statuses = await seenStatuses(page);
    assert.ok(statuses.includes("Reading: A sentence from the clipboard."), JSON.stringify(statuses));

    await page.click('button[data-id="stop"]');
    const idle = await waitFor(async () => {
      const now = await playState(page);
      return now.status === "Stopped" && now.stopLocked && !now.pulsing ? now : null;
    }, "the stopped status");
    assert.equal(idle.error, false);
    // The end of the stopped read's work comes after the stop: "Stopped" stays.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal((await playState(page)).status, "Stopped");
    const after = await seenStatuses(page);
    assert.ok(after.indexOf("Stopped") > after.indexOf("Reading: A sentence from the clipboard."), JSON.stringify(after));
    assert.ok(!after.slice(after.indexOf("Stopped")).includes("Finished reading (F8)"), JSON.stringify(after));
    assert.deepEqual(problems, []);
  });

  test("Pause while idle is an error; a paused read shows the play icon on Pause", async () => {
    const host = await start();
    const { page, problems } = await show(host);
    await toolbarReady(page);

    await page.click('button[data-id="pause"]', { force: true });
    // Pause is locked while idle: the click asks for nothing, the program is not asked.
    await page.evaluate(() => window.lirevo.call("pause"));
    await waitFor(async () => (await playState(page)).status === "Nothing to pause", "the pause error");
    assert.equal((await playState(page)).error, true);

    const icon = () => page.$eval('button[data-id="pause"] img', (img) => [img.getAttribute("data-icon"), img.getAttribute("src")]);
    const [, pauseSrc] = await icon();
    await page.evaluate(() => window.__lirevo_apply_state({ playback: { locked: false }, is_paused: true, play_pulsing: false }));
    const [pausedIcon, pausedSrc] = await icon();
    assert.equal(pausedIcon, "play");
    assert.match(pausedSrc, /start-icon\.png$/);
    await page.evaluate(() => window.__lirevo_apply_state({ is_paused: false, play_pulsing: true }));
    assert.deepEqual(await icon(), ["pause", pauseSrc]);
    assert.equal((await playState(page)).pulsing, true);
    assert.deepEqual(problems, []);
  });
});
