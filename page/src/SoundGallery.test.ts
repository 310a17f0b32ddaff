import { describe, expect, it } from "vitest";
import { importedEntry } from "./SoundGallery";

describe("importedEntry", () => {
  it.each([
    ["/home/user/Music/alarm.wav", "alarm.wav"],
    ["C:\\Users\\me\\ding.mp3", "ding.mp3"],
    ["/mixed\\sep/last.m4a", "last.m4a"],
    ["plain.mp3", "plain.mp3"],
    ["/home/user/Music/", "Custom Sound"],
  ])("%s is named %s and refers to the whole path", (path, name) => {
    expect(importedEntry(path)).toMatchObject({ name, file: path, isDefault: false, desc: "Imported sound" });
  });

  it("takes the base-36 digits after the fifth fractional digit of a random fraction", () => {
    const fraction = 0.123456789;
    const digits = fraction.toString(36);
    expect(importedEntry("/a.wav", () => fraction).id).toBe(digits.slice(digits.indexOf(".") + 6));
    expect(importedEntry("/a.wav").id).toMatch(/^[0-9a-z]+$/);
  });
});
