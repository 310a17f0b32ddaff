import { describe, expect, it } from "vitest";
import { parseThreshold, spokenDuration, thresholdPresets } from "./ThresholdSection";

describe("parseThreshold", () => {
  it.each([
    ["45", 45],
    ["180", 180],
    ["0", 0],
    ["-30", -30],
    ["+7", 7],
    ["2.5", 2],
    ["1e3", 1],
    ["12abc", 12],
    ["007", 7],
    ["", null],
    ["-", null],
    [".5", null],
    ["abc", null],
  ])("%j → %j", (text, value) => {
    expect(parseThreshold(text)).toBe(value);
  });
});

describe("spokenDuration", () => {
  it("says each preset in words", () => {
    expect(thresholdPresets.map((preset) => spokenDuration(preset.value))).toEqual([
      "10 seconds",
      "30 seconds",
      "45 seconds",
      "1 minute",
      "3 minutes",
      "5 minutes",
      "10 minutes",
    ]);
  });

  it.each([
    [1, "1 second"],
    [0, "0 seconds"],
    [90, "90 seconds"],
    [120, "2 minutes"],
  ])("%j → %j", (seconds, spoken) => {
    expect(spokenDuration(seconds)).toBe(spoken);
  });
});
