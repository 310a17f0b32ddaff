import { afterEach, describe, expect, it, vi } from "vitest";
import { monitorTick, type MonitorInputs } from "./monitor";
import { builtInSounds } from "./sounds";

type Settings = Pick<MonitorInputs, "isPaused" | "idleThreshold" | "isRepeatEnabled" | "activeSoundId">;
type Step = number | Partial<Settings>;

/** AppRoot's state and a host, driven one tick at a time. */
function createLoop(settings: Partial<Settings> = {}) {
  const state = {
    idleSeconds: 0,
    nags: 0,
    focusTime: 0,
    isPlaying: false,
    hasNagged: false,
    isPaused: false,
    idleThreshold: 180,
    isRepeatEnabled: true,
    activeSoundId: "default",
    ...settings,
  };
  const failing = new Set<string>();
  const calls: { name: string; args?: Record<string, unknown> }[] = [];
  const events: string[] = [];
  const announcements: string[] = [];
  const nagFailures: (string | null)[] = [];
  const pendingIdle: ((k: number) => void)[] = [];
  let nextIdle = 0;
  let holdIdle = false;

  function setter<K extends "idleSeconds" | "nags" | "focusTime" | "isPlaying" | "hasNagged">(key: K) {
    return (update: (typeof state)[K] | ((current: (typeof state)[K]) => (typeof state)[K])) => {
      state[key] = typeof update === "function" ? update(state[key]) : update;
    };
  }
  const effects = {
    invoke: async (name: string, args?: Record<string, unknown>) => {
      calls.push({ name, args });
      if (failing.has(name)) throw `${name} refused`;
      if (name === "get_idle_time") {
        return holdIdle ? new Promise<number>((resolve) => pendingIdle.push(resolve)) : nextIdle;
      }
      events.push(`${name === "play_sound" ? `play ${args?.name}` : "stop"}@${nextIdle}`);
      return null;
    },
    setIdleSeconds: setter("idleSeconds"),
    setIsPlaying: setter("isPlaying"),
    setHasNagged: setter("hasNagged"),
    setNags: setter("nags"),
    setFocusTime: setter("focusTime"),
    setNagFailure: (reason: string | null) => nagFailures.push(reason),
    announce: (text: string) => announcements.push(text),
  };
  const inputs = (): MonitorInputs => ({ ...state, sounds: builtInSounds });

  return {
    state,
    calls,
    events,
    announcements,
    nagFailures,
    failing,
    /** Every tick reads the current state: each change of an input restarts the timer. */
    async run(steps: Step[]) {
      for (const step of steps) {
        if (typeof step === "number") {
          nextIdle = step;
          await monitorTick(inputs(), effects);
        } else {
          Object.assign(state, step);
        }
      }
    },
    /** Starts a tick whose idle answer waits until `answer` is called. */
    startHeldTick(captured = inputs()) {
      holdIdle = true;
      const tick = monitorTick(captured, effects);
      holdIdle = false;
      return tick;
    },
    answer(k: number) {
      nextIdle = k;
      pendingIdle.shift()!(k);
    },
  };
}

const stretch = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

afterEach(() => vi.restoreAllMocks());

describe("monitorTick over idle stretches", () => {
  it.each([
    {
      case: "repeat on, ten minutes away",
      settings: { idleThreshold: 180, isRepeatEnabled: true },
      steps: [...stretch(1, 600), 0],
      events: ["play brrap.mp3@180", "play brrap.mp3@360", "play brrap.mp3@540", "stop@0"],
      nags: 3,
      focusTime: 1,
    },
    {
      case: "repeat off, ten minutes away",
      settings: { idleThreshold: 180, isRepeatEnabled: false },
      steps: [...stretch(1, 600), 0],
      events: ["play brrap.mp3@180", "stop@0"],
      nags: 1,
      focusTime: 1,
    },
    {
      case: "repeat on, activity right after a nag",
      settings: { idleThreshold: 180, isRepeatEnabled: true },
      steps: [...stretch(178, 180), 0, 0],
      events: ["play brrap.mp3@180", "stop@0"],
      nags: 1,
      focusTime: 2,
    },
    {
      case: "threshold 1, repeat on: every idle second is a multiple",
      settings: { idleThreshold: 1, isRepeatEnabled: true },
      steps: [...stretch(1, 5), 0],
      events: ["play brrap.mp3@1", "stop@0"],
      nags: 1,
      focusTime: 1,
    },
    {
      case: "threshold 0, repeat on: no multiples",
      settings: { idleThreshold: 0, isRepeatEnabled: true },
      steps: [0, ...stretch(1, 5), 0],
      events: [],
      nags: 0,
      focusTime: 2,
    },
    {
      case: "threshold 0, repeat off: every other active tick nags",
      settings: { idleThreshold: 0, isRepeatEnabled: false },
      steps: [0, 0, 0, 0],
      events: ["play brrap.mp3@0", "stop@0", "play brrap.mp3@0", "stop@0"],
      nags: 2,
      focusTime: 2,
    },
    {
      case: "negative threshold, repeat on: multiples of its absolute value",
      settings: { idleThreshold: -180, isRepeatEnabled: true },
      steps: stretch(1, 600),
      events: ["play brrap.mp3@180", "play brrap.mp3@360", "play brrap.mp3@540"],
      nags: 3,
      focusTime: 0,
    },
    {
      case: "negative threshold, repeat off: never",
      settings: { idleThreshold: -180, isRepeatEnabled: false },
      steps: [...stretch(1, 600), 0],
      events: [],
      nags: 0,
      focusTime: 1,
    },
    {
      case: "lowered below the idle time, repeat off: no nag in that stretch",
      settings: { idleThreshold: 180, isRepeatEnabled: false },
      steps: [...stretch(1, 100), { idleThreshold: 60 }, ...stretch(101, 300)],
      events: [],
      nags: 0,
      focusTime: 0,
    },
    {
      case: "lowered below the idle time, repeat on: the next multiple nags",
      settings: { idleThreshold: 180, isRepeatEnabled: true },
      steps: [...stretch(1, 100), { idleThreshold: 60 }, ...stretch(101, 250)],
      events: ["play brrap.mp3@120", "play brrap.mp3@180", "play brrap.mp3@240"],
      nags: 3,
      focusTime: 0,
    },
    {
      case: "raised above the idle time, repeat off: nags at the new value",
      settings: { idleThreshold: 180, isRepeatEnabled: false },
      steps: [...stretch(1, 100), { idleThreshold: 240 }, ...stretch(101, 300)],
      events: ["play brrap.mp3@240"],
      nags: 1,
      focusTime: 0,
    },
    {
      case: "an idle count that steps over the threshold, repeat off",
      settings: { idleThreshold: 180, isRepeatEnabled: false },
      steps: [...stretch(175, 179), 181, 182, 0, ...stretch(1, 180)],
      events: ["play brrap.mp3@180"],
      nags: 1,
      focusTime: 1,
    },
    {
      case: "the sound that is active",
      settings: { idleThreshold: 2, isRepeatEnabled: false, activeSoundId: "uoooo" },
      steps: [1, 2, 0, { activeSoundId: "weird" }, 1, 2, 0, { activeSoundId: "gone" }, 1, 2],
      events: ["play uoooo.mp3@2", "stop@0", "play brrap.mp3@2", "stop@0", "play brrap.mp3@2"],
      nags: 3,
      focusTime: 2,
    },
  ])("$case", async ({ settings, steps, events, nags, focusTime }) => {
    const loop = createLoop(settings);
    await loop.run(steps);
    expect(loop.events).toEqual(events);
    expect(loop.state).toMatchObject({ nags, focusTime, idleSeconds: steps.filter((s) => typeof s === "number").at(-1) });
  });
});

describe("monitorTick when the user is back during a nag", () => {
  // A sound that lasts longer than a tick: the user comes back a few seconds
  // into it, after the tick that re-arms the loop with repeat on.
  it.each([{ repeat: true }, { repeat: false }])(
    "stops it at the first tick that reads 0, and only then (repeat $repeat)",
    async ({ repeat }) => {
      const loop = createLoop({ idleThreshold: 10, isRepeatEnabled: repeat });
      await loop.run([...stretch(8, 13), 0, 0, ...stretch(1, 3), 0]);
      expect(loop.events).toEqual(["play brrap.mp3@10", "stop@0"]);
      expect(loop.state).toMatchObject({ nags: 1, focusTime: 3, isPlaying: false, hasNagged: false });
    },
  );

  it("tries again at the next 0 when that stop fails, with no focus second for it", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const loop = createLoop({ idleThreshold: 10 });
    await loop.run(stretch(9, 12));
    loop.failing.add("stop_sound");
    await loop.run([0]);
    expect(loop.state).toMatchObject({ focusTime: 0, hasNagged: true });
    expect(errors).toHaveBeenCalledWith("Failed to fetch idle time:", "stop_sound refused");
    loop.failing.clear();
    await loop.run([0, 0]);
    expect(loop.calls.filter((call) => call.name === "stop_sound")).toHaveLength(2);
    expect(loop.state).toMatchObject({ focusTime: 2, hasNagged: false });
  });

  it("owes no stop for a nag that failed to play", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const loop = createLoop({ idleThreshold: 10 });
    loop.failing.add("play_sound");
    await loop.run([...stretch(9, 12), 0]);
    expect(loop.calls.filter((call) => call.name === "stop_sound")).toEqual([]);
  });
});

describe("monitorTick's announcements", () => {
  it.each([
    {
      repeat: true,
      steps: [...stretch(179, 181), ...stretch(359, 361), 0],
      said: ["Nag playing", "", "Nag playing", "", "Nag stopped"],
    },
    { repeat: true, steps: [180, 0, 0], said: ["Nag playing", "Nag stopped"] },
    { repeat: false, steps: [...stretch(179, 200), 0, 0, ...stretch(1, 180)], said: ["Nag playing", "Nag stopped", "Nag playing"] },
  ])("tell a nag's start and its stop, never the seconds (repeat $repeat, $said)", async ({ repeat, steps, said }) => {
    const loop = createLoop({ isRepeatEnabled: repeat });
    await loop.run(steps);
    expect(loop.announcements).toEqual(said);
  });

  it("mark a nag's sound as a nag, for the host to tell a screen reader", async () => {
    const loop = createLoop({ idleThreshold: 10 });
    await loop.run([...stretch(1, 20), 0]);
    expect(loop.calls.filter((call) => call.name !== "get_idle_time")).toEqual([
      { name: "play_sound", args: { name: "brrap.mp3", nag: true } },
      { name: "play_sound", args: { name: "brrap.mp3", nag: true } },
      { name: "stop_sound", args: undefined },
    ]);
  });

  it("tell a nag that could not play, and nothing of a stop that failed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const loop = createLoop({ isRepeatEnabled: false });
    loop.failing.add("play_sound");
    await loop.run([180]);
    loop.failing.clear();
    await loop.run([0, ...stretch(1, 180)]);
    loop.failing.add("stop_sound");
    await loop.run([0]);
    expect(loop.announcements).toEqual(["Nag could not play", "Nag playing"]);
  });
});

describe("monitorTick while paused", () => {
  it("sends nothing, shows 0 idle seconds and keeps a sounding nag", async () => {
    const loop = createLoop({ isRepeatEnabled: false });
    await loop.run([...stretch(178, 180), { isPaused: true }]);
    const sentBefore = loop.calls.length;
    await loop.run([185, 0, 0]);
    expect(loop.calls.length).toBe(sentBefore);
    expect(loop.state).toMatchObject({ idleSeconds: 0, nags: 1, focusTime: 0, isPlaying: true });
  });

  it("goes on from the nagging state after resuming", async () => {
    const loop = createLoop({ isRepeatEnabled: false });
    await loop.run([...stretch(178, 180), { isPaused: true }, 0, { isPaused: false }, 0]);
    expect(loop.events).toEqual(["play brrap.mp3@180", "stop@0"]);
    expect(loop.state).toMatchObject({ isPlaying: false, focusTime: 1 });
  });
});

describe("monitorTick when the host fails", () => {
  it("keeps the last idle time when get_idle_time fails, logging once per tick", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const loop = createLoop();
    await loop.run([42]);
    loop.failing.add("get_idle_time");
    await loop.run([180, 0, 180]);
    expect(loop.state).toMatchObject({ idleSeconds: 42, nags: 0, focusTime: 0, isPlaying: false });
    expect(errors.mock.calls).toEqual(Array(3).fill(["Failed to fetch idle time:", "get_idle_time refused"]));
  });

  it.each([
    { repeat: true, after: [...stretch(181, 360)], nags: 1, failures: ["play_sound refused", null] },
    { repeat: false, after: [...stretch(181, 360)], nags: 0, failures: ["play_sound refused"] },
  ])("counts no nag for a failed play_sound, and keeps why until one plays (repeat $repeat)", async ({ repeat, after, nags, failures }) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const loop = createLoop({ isRepeatEnabled: repeat });
    loop.failing.add("play_sound");
    await loop.run([179, 180]);
    expect(loop.state).toMatchObject({ idleSeconds: 180, nags: 0, isPlaying: false });
    expect(errors).toHaveBeenCalledWith("Failed to fetch idle time:", "play_sound refused");
    loop.failing.clear();
    await loop.run(after);
    expect(loop.state.nags).toBe(nags);
    expect(loop.nagFailures).toEqual(failures);
  });

  it("stays nagging without a focus second when stop_sound fails, and retries at the next 0", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const loop = createLoop({ isRepeatEnabled: false });
    loop.failing.add("stop_sound");
    await loop.run([180, 0]);
    expect(loop.state).toMatchObject({ isPlaying: true, focusTime: 0 });
    expect(errors).toHaveBeenCalledWith("Failed to fetch idle time:", "stop_sound refused");
    loop.failing.clear();
    await loop.run([0]);
    expect(loop.calls.filter((call) => call.name === "stop_sound")).toHaveLength(2);
    expect(loop.state).toMatchObject({ isPlaying: false, focusTime: 1 });
  });
});

describe("overlapping ticks", () => {
  it("lose no focus second and no nag", async () => {
    const loop = createLoop({ idleThreshold: 180 });
    const first = loop.startHeldTick();
    const second = loop.startHeldTick();
    loop.answer(0);
    loop.answer(0);
    await Promise.all([first, second]);
    expect(loop.state.focusTime).toBe(2);

    const third = loop.startHeldTick();
    const fourth = loop.startHeldTick();
    loop.answer(360);
    loop.answer(180);
    await Promise.all([third, fourth]);
    expect(loop.state).toMatchObject({ nags: 2, idleSeconds: 180, isPlaying: true });
  });

  it("act on the inputs captured when their timer was created", async () => {
    const loop = createLoop({ idleThreshold: 180, activeSoundId: "uoooo" });
    const tick = loop.startHeldTick();
    await loop.run([{ activeSoundId: "default", idleThreshold: 60 }]);
    loop.answer(180);
    await tick;
    expect(loop.events).toEqual(["play uoooo.mp3@180"]);
  });
});
