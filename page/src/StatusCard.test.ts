import { describe, expect, it } from "vitest";
import { formatClock, formatFocus, spokenFocus } from "./StatusCard";

describe("formatClock", () => {
  it.each([
    [0, "00:00:00"],
    [59, "00:00:59"],
    [180, "00:03:00"],
    [3599, "00:59:59"],
    [3600, "01:00:00"],
    [86_399, "23:59:59"],
    [360_000, "100:00:00"],
  ])("%i s → %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe("formatFocus", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m"],
    [119, "1m"],
    [3599, "59m"],
    [3600, "1.0h"],
    [5400, "1.5h"],
    // Exact ties at .x5 go to the larger tenth.
    [4500, "1.3h"],
    [8100, "2.3h"],
    // 4140 / 3600 is the double just below 1.15.
    [4140, "1.1h"],
    [3780, "1.1h"],
    [360_000, "100.0h"],
  ])("%i s → %s", (seconds, text) => {
    expect(formatFocus(seconds)).toBe(text);
  });
});

describe("spokenFocus", () => {
  it.each([
    [0, "0 seconds"],
    [1, "1 second"],
    [41, "41 seconds"],
    [60, "1 minute"],
    [3599, "59 minutes"],
    [3600, "1.0 hours"],
    [4500, "1.3 hours"],
  ])("%i s → %s, as the tile shows it in words", (seconds, words) => {
    expect(spokenFocus(seconds)).toBe(words);
  });
});
