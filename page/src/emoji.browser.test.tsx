import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { canDraw, withPlainSymbols } from "./emoji";

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  delete document.documentElement.dataset.emoji;
});

describe("canDraw", () => {
  it.each([
    ["a letter", "A", true],
    ["a symbol every sans face has", "©", true],
    ["an unassigned code point", "\u{10FFFE}", false],
    ["a private-use code point", "\u{F0001}", false],
  ])("tells %s from an empty box", (_, text, drawn) => {
    expect(canDraw(text, "sans-serif")).toBe(drawn);
  });
});

describe("withPlainSymbols", () => {
  const shown = (selector: string) => [...root.querySelectorAll(selector)].map((e) => getComputedStyle(e).display !== "none");

  it.each([
    { fonts: "colour", glyph: [true, true], plain: [false, false] },
    { fonts: "plain", glyph: [false, false], plain: [true, true] },
  ])("draws the emoji or, with $fonts fonts, its plain symbol, keeping the text as written", ({ fonts, glyph, plain }) => {
    document.documentElement.dataset.emoji = fonts;
    render(<p>{withPlainSymbols("👽 Alien Abduction 🔥")}</p>, root);
    expect(root.textContent).toBe("👽 Alien Abduction 🔥");
    expect(shown(".emoji-glyph")).toEqual(glyph);
    expect(shown(".emoji-plain")).toEqual(plain);
    expect([...root.querySelectorAll(".emoji-plain svg")].map((svg) => svg.getAttribute("class"))).toEqual([
      expect.stringContaining("lucide-ghost"),
      expect.stringContaining("lucide-flame"),
    ]);
  });

  it("leaves text without the page's emoji as it is", () => {
    expect(withPlainSymbols("alarm.wav")).toBe("alarm.wav");
  });
});
