import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "./AppRoot";
import { installFakeHost, type FakeHost } from "./test/fakeHost";

let host: FakeHost;
let root: HTMLElement;

/** Lets the timers of `ms` run, with the host's answers and the renders between them. */
const pass = (ms: number) => vi.advanceTimersByTimeAsync(ms);

function button(name: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find(
    (b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name || b.dataset.tooltip === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function click(name: string, rowText?: string) {
  const target = rowText
    ? [...[...root.querySelectorAll(".sound")].find((entry) => entry.textContent?.includes(rowText))!.querySelectorAll("button")].find(
        (b) => b.dataset.tooltip === name,
      )!
    : button(name);
  target.click();
  await pass(0);
}

const tickTimes = () => host.calls.filter((call) => call.cmd === "get_idle_time").map((call) => call.at);
const tile = (label: string) =>
  [...root.querySelectorAll(".status-tile")].find((t) => t.textContent?.includes(label))!.querySelector(".status-tile-value")!
    .textContent;

beforeEach(async () => {
  vi.useFakeTimers({ now: 0 });
  host = installFakeHost();
  root = document.createElement("div");
  document.body.append(root);
  render(<AppRoot />, root);
  await pass(0);
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

describe("an idle source that fails", () => {
  const idle = () => root.querySelector<HTMLElement>(".status-idle")!;

  it("is shown in place of the idle clock, with the host's reason, as the host tells of each change", async () => {
    await pass(2000);
    expect(idle().textContent).toBe("Idle for 00:00:00");
    host.emit("idle-status", "No IdleMonitor service found");
    await pass(0);
    expect(idle().textContent).toBe("Idle time unavailable");
    expect(idle().title).toBe("No IdleMonitor service found");

    host.answer("get_idle_time", () => 7);
    host.emit("idle-status", null);
    await pass(1000);
    expect(idle().textContent).toBe("Idle for 00:00:07");
    // An empty title is no tooltip.
    expect(idle().title).toBe("");
  });

  it("is asked about once, when the page loads, so that a page loaded again knows what the host knew", async () => {
    render(null, root);
    host = installFakeHost();
    host.answer("get_idle_status", () => "No IdleMonitor service found");
    render(<AppRoot />, root);
    await pass(1200);
    expect(idle().textContent).toBe("Idle time unavailable");
    await pass(10_000);
    expect(host.sent("get_idle_status")).toHaveLength(1);
    expect(host.sent("get_idle_time")).toHaveLength(11);
  });

  it("is not shown while paused", async () => {
    await pass(1200);
    host.emit("idle-status", "No IdleMonitor service found");
    await pass(0);
    expect(idle().textContent).toBe("Idle time unavailable");
    await click("Pause Session");
    expect(idle().textContent).toBe("Timer inactive");
  });
});

describe("the settings panel", () => {
  it("steps the active sound's badge dot on the loop's ticks, with no animation of its own", async () => {
    await pass(1200);
    await click("Settings");
    const dot = () => root.querySelector<HTMLElement>(".sound-badge-dot")!;
    expect(dot().getAnimations()).toEqual([]);
    const seen: string[] = [];
    for (let tick = 0; tick < 4; tick++) {
      await pass(1000);
      seen.push(getComputedStyle(dot()).opacity);
    }
    expect(seen).toEqual(["1", "0.4", "1", "0.4"]);
  });
});

describe("start-up", () => {
  it("leaves the window as it is when the host loaded the page again", async () => {
    render(null, root);
    location.hash = "#reloaded";
    try {
      render(<AppRoot />, root);
      await pass(5000);
      expect(root.textContent).toContain("Current Status");
      expect(host.sent("get_idle_time").length).toBeGreaterThan(0);
      expect(host.sent("show_main_window")).toEqual([]);
    } finally {
      history.replaceState(null, "", location.pathname + location.search);
    }
  });

  it("shows the splash for 1200 ms, asking for the idle time meanwhile, then the card and the window once", async () => {
    await pass(1199);
    expect(root.textContent).toContain("BRRAP!");
    expect(host.sent()).toEqual(["get_idle_status", "get_idle_time"]);
    expect(tickTimes()).toEqual([1000]);

    await pass(1);
    expect(root.textContent).not.toContain("BRRAP!");
    expect(root.textContent).toContain("Current Status");
    expect(host.sent()).toEqual(["get_idle_status", "get_idle_time", "show_main_window"]);

    await pass(10_000);
    expect(host.sent("show_main_window")).toHaveLength(1);
  });

  it("starts from the defaults: zero figures, 3m, repeat on, the built-in sounds with the first one active", async () => {
    host.hold("get_idle_time");
    await pass(1200);
    expect([tile("Nags"), tile("Focus"), tile("Streak")]).toEqual(["0", "0s", "1d"]);
    expect(root.querySelector(".status-idle")!.textContent).toBe("Idle for 00:00:00");
    await click("Settings");
    expect([...root.querySelectorAll(".preset.is-chosen")].map((b) => b.textContent)).toEqual(["3m"]);
    expect(root.querySelector('[role="switch"]')!.getAttribute("aria-checked")).toBe("true");
    expect([...root.querySelectorAll(".sound")].map((entry) => [entry.querySelector(".sound-name")!.textContent, !!entry.querySelector(".sound-badge")])).toEqual([
      ["Brrap (Default)", true],
      ["Uoooo Motivation", false],
      ["👽 Alien Abduction", false],
    ]);
  });

  it("shows the card even when show_main_window fails", async () => {
    host.refuse("show_main_window", "no window");
    await pass(1200);
    expect(root.textContent).toContain("Watching you...");
  });
});

describe("the monitoring timer", () => {
  // Each case starts at 2500 ms, with the settings open, and acts then. Paused
  // ticks send nothing, so pausing shows in the tick after resuming.
  it.each<{ change: string; act: () => Promise<unknown>; first?: number }>([
    {
      change: "pausing and resuming",
      act: async () => {
        await click("Back");
        await click("Pause Session");
        await pass(300);
        await click("Resume Monitoring");
      },
      first: 3800,
    },
    { change: "a preset", act: () => click("10s") },
    { change: "a typed threshold", act: async () => type("7") },
    { change: "the repeat toggle", act: () => click("Repeats") },
    { change: "the active sound", act: () => click("Set as default", "Uoooo") },
    { change: "an import", act: () => (host.answer("plugin:dialog|open", () => "/tmp/a.wav"), click("Drop audio files or click to upload")) },
  ])("restarts after $change, the next tick a full period later", async ({ act, first = 3500 }) => {
    await openSettingsAt(1200);
    await pass(1300);
    await act();
    await pass(first + 1000 - Date.now());
    expect(tickTimes()).toEqual([1000, 2000, first, first + 1000]);
  });

  it("restarts after a deletion", async () => {
    host.answer("plugin:dialog|open", () => "/tmp/a.wav");
    await openSettingsAt(1200);
    await click("Drop audio files or click to upload");
    await pass(1300);
    await click("Delete", "a.wav");
    await pass(1000);
    expect(tickTimes().at(-1)).toBe(3500);
  });

  it("restarts when a nag starts, at the moment play_sound answers", async () => {
    await pass(1999);
    host.answer("get_idle_time", () => 180);
    const answerPlay = host.hold("play_sound");
    await pass(1);
    host.answer("get_idle_time", () => 181);
    await pass(500);
    answerPlay();
    await pass(1000);
    expect(tickTimes()).toEqual([1000, 2000, 3500]);
    expect(tile("Nags")).toBe("1");
  });

  it("stops a nag that the loop has re-armed when the user is back", async () => {
    const idle = [179, 180, 181, 182, 0, 0];
    host.answer("get_idle_time", () => idle.shift() ?? 0);
    await pass(6000);
    expect(host.sent("play_sound", "stop_sound")).toEqual(["play_sound", "stop_sound"]);
    expect(host.calls.find((call) => call.cmd === "stop_sound")!.at).toBe(5000);
  });

  it.each<{ change: string; act: () => Promise<unknown> }>([
    { change: "the chosen preset again", act: () => click("3m") },
    { change: "leaving the settings", act: () => click("Save Changes") },
  ])("keeps its period through $change", async ({ act }) => {
    await openSettingsAt(1200);
    await pass(1300);
    await act();
    await pass(1500);
    expect(tickTimes()).toEqual([1000, 2000, 3000, 4000]);
  });

  it("keeps its period while counters grow and the view changes", async () => {
    await pass(3500);
    await click("Settings");
    await pass(1000);
    await click("Back");
    await pass(1000);
    expect(tickTimes()).toEqual([1000, 2000, 3000, 4000, 5000]);
    expect(tile("Focus")).toBe("5s");
  });

  it("lets a tick of a replaced timer finish with the sound of its own time", async () => {
    await openSettingsAt(1200);
    const answerIdle = host.hold("get_idle_time");
    await pass(800);
    await click("Set as default", "Uoooo");
    answerIdle(180);
    await pass(0);
    const later = [0, 180];
    host.answer("get_idle_time", () => later.shift());
    await pass(2000);
    expect(host.calls.filter((call) => call.cmd === "play_sound").map((call) => call.args.name)).toEqual([
      "brrap.mp3",
      "uoooo.mp3",
    ]);
  });
});

describe("a page the window hides", () => {
  it("keeps the loop's decisions each tick, draws none of them, and shows the figures of the moment once shown", async () => {
    let hidden = false;
    const visibility = vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
    const drawn: MutationRecord[] = [];
    const observer = new MutationObserver((records) => drawn.push(...records));
    try {
      await pass(2000);
      hidden = true;
      document.dispatchEvent(new Event("visibilitychange"));
      observer.observe(root.querySelector(".status-card")!, { subtree: true, childList: true, characterData: true, attributes: true });
      const idle = [179, 180, 181, 0, 5];
      host.answer("get_idle_time", () => idle.shift() ?? 0);
      await pass(5000);
      expect(host.sent("play_sound", "stop_sound")).toEqual(["play_sound", "stop_sound"]);
      expect(drawn).toEqual([]);

      hidden = false;
      document.dispatchEvent(new Event("visibilitychange"));
      await pass(0);
      expect(root.querySelector(".status-idle")!.textContent).toBe("Idle for 00:00:05");
      expect([tile("Nags"), tile("Focus")]).toEqual(["1", "3s"]);
      await pass(1000);
      expect(root.querySelector(".status-idle")!.textContent).toBe("Idle for 00:00:00");
    } finally {
      observer.disconnect();
      visibility.mockRestore();
      // The spy leaves a getter of its own on the document, which calls
      // itself once restored: the prototype's is the real one.
      Reflect.deleteProperty(document, "hidden");
    }
  });
});

describe("the status card's actions", () => {
  it("plays the active sound for Listen Sound while paused, changing no figure", async () => {
    host.answer("get_idle_time", () => 42);
    await pass(1200);
    await click("Pause Session");
    await pass(1000);
    expect(root.textContent).toContain("Timer inactive");
    await click("Listen Sound");
    await pass(3000);
    expect(host.calls.filter((c) => c.cmd === "play_sound")).toMatchObject([{ args: { name: "brrap.mp3" } }]);
    expect([tile("Nags"), tile("Focus")]).toEqual(["0", "0s"]);
    expect(host.sent("get_idle_time")).toHaveLength(1);
  });

  it("ignores a failed preview", async () => {
    const errors = vi.spyOn(console, "error");
    host.refuse("play_sound", "nothing to play");
    await pass(1200);
    await click("Listen Sound");
    await pass(0);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("keeps the counters and the pause flag across the settings", async () => {
    await pass(1200);
    await click("Pause Session");
    await click("Settings");
    await click("Back");
    expect(root.textContent).toContain("Monitoring Disabled");
    await click("Resume Monitoring");
    await click("Settings");
    await pass(3000);
    await click("Save Changes");
    expect(tile("Focus")).toBe("4s");
  });
});

describe("for a screen reader and the keyboard", () => {
  const liveRegion = () => root.querySelector('[aria-live="polite"]')!;

  it("says politely when a nag starts and stops, in a region that is there from the start", async () => {
    const region = liveRegion();
    expect(region.getAttribute("role")).toBe("status");
    const idle = [0, 179, 180, 0];
    host.answer("get_idle_time", () => idle.shift() ?? 0);
    await pass(3000);
    expect(liveRegion()).toBe(region);
    expect(region.textContent).toBe("Nag playing");
    await pass(1000);
    expect(region.textContent).toBe("Nag stopped");
    expect(host.sent("play_sound", "stop_sound")).toEqual(["play_sound", "stop_sound"]);
  });

  it("shows and says that a nag could not play, counting none, until one plays", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const why = 'Failed to decode audio at "/home/user/song.m4a": Unrecognized format';
    host.refuse("play_sound", why);
    const idle = [179, 180, 181, 0, 179, 180];
    host.answer("get_idle_time", () => idle.shift() ?? 0);
    await pass(2000);
    const failure = () => root.querySelector<HTMLElement>(".status-nag-failure");
    expect(failure()!.textContent).toBe("Last nag could not play");
    expect(failure()!.title).toBe(why);
    expect(liveRegion().textContent).toBe("Nag could not play");
    expect(tile("Nags")).toBe("0");
    expect(root.querySelector('.status-tile [role="img"]')!.getAttribute("aria-label")).toBe("Nags 0, the last one could not play");

    host.answer("play_sound", () => null);
    await pass(4000);
    expect(failure()).toBeNull();
    expect(tile("Nags")).toBe("1");
    expect(liveRegion().textContent).toBe("Nag playing");
  });

  it("hands the focus across a change of view to the button that leads back", async () => {
    await pass(1200);
    button("Settings").focus();
    await click("Settings");
    expect(document.activeElement).toBe(button("Back"));
    await click("Back");
    expect(document.activeElement).toBe(button("Settings"));
  });

  it("leaves the settings on Escape as the back button does", async () => {
    await pass(1200);
    await click("Settings");
    const answerStop = host.hold("stop_sound");
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await pass(0);
    expect(root.textContent).toContain("Sounds Gallery");
    answerStop();
    await pass(0);
    expect(root.textContent).toContain("Watching you...");
    expect(host.sent("stop_sound")).toHaveLength(1);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await pass(0);
    expect(host.sent("stop_sound")).toHaveLength(1);
  });
});

async function openSettingsAt(ms: number) {
  await pass(ms - Date.now());
  await click("Settings");
}

async function type(text: string) {
  const field = root.querySelector<HTMLInputElement>('input[placeholder="Custom"]')!;
  for (const key of text) {
    field.value += key;
    field.dispatchEvent(new InputEvent("input", { bubbles: true, data: key }));
    await pass(0);
  }
  expect(field.value).toBe(text);
}
