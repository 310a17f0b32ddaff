import { describe, expect, it } from "vitest";
import { parseThreshold } from "./ThresholdSection";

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
