// What the accessibility tests share: the themes they check, the toolbar opened in one, and
// the focus measure (a visible focus change of at least 3:1 on every Tab stop, from
// screenshots before and after focus).

import assert from "node:assert/strict";

import { contrastRatio, luminance, sleep } from "./harness.mjs";

// Every host of these tests may live longer than the harness's default: the focus walk takes
// two screenshots per control, and a loaded machine makes that slow.
export const HOST_TIME_LIMIT_S = 300;

// Themes whose palettes are the hardest cases: the default, Boring light and dark (a picked
// accent, the light one too pale for a ring on white), and dark themes whose accent sits near
// the middle of the scale.
export const THEMES = [
  { what: "Pirate", settings: {} },
  { what: "Boring light, pale picked accent", settings: { theme: "boring", theme_variant: "light", theme_accent: "#E6B33D" } },
  { what: "Boring dark", settings: { theme: "boring", theme_variant: "dark" } },
  { what: "Sapphire Jazz", settings: { theme: "sapphire_jazz" } },
  { what: "Ruby", settings: { theme: "ruby" } },
];

export const BUTTON_IDS = ["play", "stop", "pause", "speed", "voice", "dictionary", "translate", "summarize", "ocr", "write", "settings"];

// The toolbar page in a host of its own with these settings, its buttons built.
export async function openToolbar(session, settings = {}) {
  const host = await session.start({ settings, timeLimitS: HOST_TIME_LIMIT_S });
  const view = await session.show(host);
  await view.page.emulateMedia({ reducedMotion: "reduce" });
  await view.page.waitForFunction((n) => document.querySelectorAll("#buttons button[data-id]").length === n, BUTTON_IDS.length);
  return { host, ...view };
}

// Pixels of a page area as RGBA bytes, decoded in the page from a screenshot. They come back
// as one base64 text: an array of numbers as large as a text area's pixels takes seconds to
// cross the protocol.
async function pixels(page, clip) {
  const png = (await page.screenshot({ clip })).toString("base64");
  const rgba = await page.evaluate(async (data) => {
    const blob = await (await fetch(`data:image/png;base64,${data}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const bytes = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, png);
  return Buffer.from(rgba, "base64");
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
export async function assertVisibleFocus(page, selector, what) {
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

