import { userEvent } from "@vitest/browser/context";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { keepSelectionToFields } from "./selection";

let root: HTMLElement;

beforeAll(() => keepSelectionToFields());

afterEach(() => {
  root.remove();
  getSelection()?.removeAllRanges();
});

// The browser driver gives a click one second, which a machine busy with
// other suites does not always give it.
const patient = { timeout: 30_000 };

describe("selection", () => {
  // user's clicks; what a user may want to copy is selected as anywhere else.
  it.each([
    ["a paragraph", "", "<p id=at>Watching you...</p>"],
    ["a heading inside a section", "", "<section><h2 id=at>Sounds Gallery</h2></section>"],
    ["a failure message", "alarm.wav was not added: no sound", "<p id=at role=alert>alarm.wav was not added: no sound</p>"],
  ])("a triple click on %s selects %j", async (_, selected, html) => {
    root = document.createElement("div");
    root.innerHTML = html;
    document.body.append(root);
    await userEvent.tripleClick(root.querySelector("#at")!, patient);
    expect(getSelection()!.toString().trim()).toBe(selected);
  });

  it("a field's text stays selectable", async () => {
    root = document.createElement("div");
    root.innerHTML = "<input value=180>";
    document.body.append(root);
    const field = root.querySelector("input")!;
    await userEvent.tripleClick(field, patient);
    expect(field.value.slice(field.selectionStart!, field.selectionEnd!)).toBe("180");
  });
});
