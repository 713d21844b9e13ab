// What the translation and summary pages share beyond their own tool: the text marked in
// another application, which the program pushes once it has copied it ({"marked_text"}),
// fills an empty text field and never what the user typed; the clipboard's older content is
// never taken for it.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { pageSession } from "./support/harness.mjs";

const session = pageSession();
const { start, show } = session;

const DIALOGS = [
  { name: "translate", button: "translate" },
  { name: "summary", button: "summarize" },
];

async function open(host, dialog) {
  const toolbar = await show(host);
  await toolbar.page.waitForSelector(`#buttons button[data-id="${dialog.button}"]`);
  await toolbar.page.click(`#buttons button[data-id="${dialog.button}"]`);
  const view = await show(host, dialog.name);
  await view.page.waitForFunction(() => document.documentElement.classList.contains("is-ready"));
  return view;
}

const push = (page, patch) => page.evaluate((p) => window.__lirevo_apply_state(p), patch);

describe("text tools start from the text marked elsewhere", () => {
  for (const dialog of DIALOGS) {
    test(`${dialog.name}: the marked text fills the empty field, typed text stays`, async () => {
      // The clipboard holds an older copy; nothing is marked in another application.
      const host = await start({ args: ["--clipboard", "Copied last week."] });
      const { page, problems } = await open(host, dialog);
      assert.equal(await page.inputValue("#source"), "", "the clipboard's older content was taken");
      assert.equal(await page.evaluate(() => document.activeElement.id), "source");

      await push(page, { marked_text: "Marked in the editor." });
      assert.equal(await page.inputValue("#source"), "Marked in the editor.");

      await page.fill("#source", "Typed by the user.");
      await push(page, { marked_text: "Marked again." });
      assert.equal(await page.inputValue("#source"), "Typed by the user.");

      await page.fill("#source", "  \n ");
      await push(page, { marked_text: "Marked once more." });
      assert.equal(await page.inputValue("#source"), "Marked once more.", "a blank field is empty");
      assert.deepEqual(problems, []);
    });
  }
});
