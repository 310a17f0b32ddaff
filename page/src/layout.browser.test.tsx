import { page } from "@vitest/browser/context";
import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "./AppRoot";
import { installFakeHost, type FakeHost } from "./test/fakeHost";
import layoutFaultsSource from "./test/layoutFaults.js?raw";
import "./page.css";

// Larger text in WebKitGTK zooms the whole page, so the fixed 350 x 500 window
// holds fewer CSS pixels: a text scale is a smaller viewport here.
const scales = [1, 1.25, 1.5];
const layoutFaults = (0, eval)(layoutFaultsSource) as () => string[];

let host: FakeHost;
let root: HTMLElement;

// The view as it comes to rest: a change renders first, and then its
// animations end.
async function settle() {
  await vi.advanceTimersByTimeAsync(0);
  for (const animation of document.getAnimations()) if (animation.effect?.getTiming().iterations !== Infinity) animation.finish();
  await vi.advanceTimersByTimeAsync(0);
}

async function click(selector: string) {
  root.querySelector<HTMLElement>(selector)!.click();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  host = installFakeHost();
  host.answer("get_idle_time", () => 360_000);
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(async () => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
  await page.viewport(414, 896);
});

describe.each(scales)("at text scale %s", (scale) => {
  beforeEach(async () => {
    await page.viewport(Math.floor(350 / scale), Math.floor(500 / scale));
    render(<AppRoot />, root);
    await vi.advanceTimersByTimeAsync(3000);
    await settle();
  });

  it("shows the whole status card, running and paused", async () => {
    expect(root.textContent).toContain("Idle for 100:00:00");
    expect(layoutFaults()).toEqual([]);
    await click(".status-pause");
    expect(root.textContent).toContain("Monitoring Disabled");
    expect(layoutFaults()).toEqual([]);
  });

  it("shows the whole status card with a nag that could not play", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    host.refuse("play_sound", 'Failed to decode audio at "/home/user/Music/song.m4a": Unrecognized format');
    host.answer("get_idle_time", () => 181);
    await vi.advanceTimersByTimeAsync(1000);
    host.answer("get_idle_time", () => 360);
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(root.textContent).toContain("Last nag could not play");
    expect(layoutFaults()).toEqual([]);
  });

  // A frame in which the layout moved would send a click made then to
  // whatever took the button's place: the rise moves the panel, not its parts.
  it("keeps the layout still while the settings panel rises into place", async () => {
    root.querySelector<HTMLElement>(".status-gear")!.click();
    await vi.advanceTimersByTimeAsync(0);
    const rise = document.getAnimations().find((a) => (a as CSSAnimation).animationName === "settings-enter")!;
    const area = root.querySelector<HTMLElement>(".app-area")!;
    const save = root.querySelector<HTMLElement>(".settings-save")!;
    const layout = () => ({ overflow: area.scrollHeight - area.clientHeight, width: area.clientWidth, save: save.offsetTop });
    const frames = [0, 50, 100, 200, 300, 400].map((time) => {
      rise.currentTime = time;
      return layout();
    });
    rise.finish();
    expect(frames).toEqual(frames.map(() => layout()));
    expect(layout().overflow).toBe(0);
  });

  it("shows the whole settings panel, with an imported sound of a long name", async () => {
    await click(".status-gear");
    expect(layoutFaults()).toEqual([]);
    host.answer("plugin:dialog|open", () => "/home/user/Music/my-very-long-motivational-alarm-recording-of-2024.wav");
    await click(".sound-import");
    expect(root.textContent).toContain("my-very-long-motivational-alarm-recording-of-2024.wav");
    expect(layoutFaults()).toEqual([]);

    vi.spyOn(console, "error").mockImplementation(() => {});
    const refused = "/home/user/Music/my-very-long-motivational-alarm-recording-of-2024.m4a";
    host.answer("plugin:dialog|open", () => refused);
    host.refuse("check_sound", `Failed to decode audio at "${refused}": Unrecognized format`);
    await click(".sound-import");
    expect(root.querySelector(".sound-import-failure")).not.toBeNull();
    expect(layoutFaults()).toEqual([]);
  });
});
