import { describe, expect, it } from "vitest";
import { applySettingsChange, initialSettings, type SettingsChange } from "./settings";
import { builtInSounds } from "./sounds";

describe("applySettingsChange", () => {
  // The monitoring timer restarts exactly when the settings object is new.
  it.each<[string, SettingsChange, boolean]>([
    ["the threshold it has", { idleThreshold: 180 }, false],
    ["the same sound list", { sounds: builtInSounds }, false],
    ["nothing", {}, false],
    ["a new threshold", { idleThreshold: 10 }, true],
    ["repeat off", { isRepeatEnabled: false }, true],
    ["a copy of the sound list", { sounds: [...builtInSounds] }, true],
    ["one field new and one the same", { idleThreshold: 180, activeSoundId: "uoooo" }, true],
  ])("%s gives a new object: %s", (_, change, isNew) => {
    const next = applySettingsChange(initialSettings, change);
    expect(next !== initialSettings).toBe(isNew);
    expect(next).toEqual({ ...initialSettings, ...change });
  });

  it("hands a function the settings as they stand when it is applied", () => {
    const imported = { id: "x", name: "a.wav", file: "/a.wav", isDefault: false, desc: "Imported sound" };
    const append: SettingsChange = (current) => ({ sounds: [...current.sounds, imported] });
    const once = applySettingsChange(initialSettings, append);
    const twice = applySettingsChange(applySettingsChange(once, { idleThreshold: 5 }), append);
    expect(twice.sounds).toEqual([...builtInSounds, imported, imported]);
    expect(twice.idleThreshold).toBe(5);
    expect(initialSettings.sounds).toBe(builtInSounds);
  });
});
