import { userEvent } from "@vitest/browser/context";
import { render } from "preact";
import { useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applySettingsChange, initialSettings, type Settings } from "./settings";
import { SettingsPanel } from "./SettingsPanel";
import { builtInSounds } from "./sounds";
import { installFakeHost, type FakeHost } from "./test/fakeHost";

let host: FakeHost;
let root: HTMLElement;
let onBack: ReturnType<typeof vi.fn>;
/** The settings as AppRoot holds them, and each threshold the panel set. */
let settings: Settings;
let thresholds: number[];

function Harness() {
  const [current, setCurrent] = useState(initialSettings);
  settings = current;
  return (
    <SettingsPanel
      onBack={onBack}
      settings={current}
      isOffBeat={false}
      onChange={(change) => {
        if (typeof change === "object" && change.idleThreshold !== undefined) thresholds.push(change.idleThreshold);
        setCurrent((before) => applySettingsChange(before, change));
      }}
    />
  );
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
/** The panel's start-at-login switch asks the host as the panel opens. */
const askedAtOpening = "plugin:autostart|is_enabled";
const all = <T extends Element = HTMLElement>(selector: string) => [...root.querySelectorAll<T>(selector)];
const chosenPresets = () => all(".preset.is-chosen").map((b) => b.textContent);
const row = (name: string) => all(".sound").find((entry) => entry.querySelector(".sound-name")!.textContent === name)!;
const rowButton = (name: string, title: string) => row(name).querySelector<HTMLButtonElement>(`button[data-tooltip="${title}"]`);
const previewIcons = () => all(".sound").map((entry) => (entry.querySelector(".sound-preview .lucide-pause") ? "pause" : "play"));
const field = () => root.querySelector<HTMLInputElement>('input[placeholder="Custom"]')!;

async function click(element: Element | null) {
  (element as HTMLElement).click();
  await settle();
}

async function importAnswering(answer: unknown) {
  host.answer("plugin:dialog|open", () => answer);
  await click(root.querySelector(".sound-import"));
}

beforeEach(async () => {
  host = installFakeHost();
  onBack = vi.fn();
  thresholds = [];
  root = document.createElement("div");
  root.style.cssText = "width: 318px; height: 468px; display: flex";
  document.body.append(root);
  render(<Harness />, root);
  // The pointer finds rows only once the panel has risen into place.
  for (const animation of root.querySelector(".settings")!.getAnimations()) animation.finish();
  await settle();
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.restoreAllMocks();
});

describe("SettingsPanel on opening", () => {
  it("shows the state it is handed and starts with an empty field and no preview", () => {
    expect(all(".preset").map((b) => b.textContent)).toEqual(["10s", "30s", "45s", "1m", "3m", "5m", "10m"]);
    // Said in words: a screen reader reads "10s" as "ten z".
    expect(all(".preset").map((b) => b.getAttribute("aria-label"))[0]).toBe("10 seconds");
    expect(chosenPresets()).toEqual(["3m"]);
    expect(root.querySelector('[role="switch"]')!.getAttribute("aria-checked")).toBe("true");
    expect(field().value).toBe("");
    expect(all(".sound").map((entry) => entry.querySelector(".sound-name")!.textContent)).toEqual([
      "Brrap (Default)",
      "Uoooo Motivation",
      "👽 Alien Abduction",
    ]);
    expect(row("Brrap (Default)").querySelector(".sound-badge")!.textContent).toBe("Active");
    expect(previewIcons()).toEqual(["play", "play", "play"]);
  });
});

describe("idle detection", () => {
  it("sets the threshold from a preset and glides the highlight onto it", async () => {
    const highlight = root.querySelector<HTMLElement>(".preset-highlight")!;
    const threeMinutes = all(".preset")[4];
    expect(highlight.style.transform).toBe(`translate(${threeMinutes.offsetLeft}px, ${threeMinutes.offsetTop}px)`);
    const tenSeconds = all(".preset")[0];
    await click(tenSeconds);
    expect(settings.idleThreshold).toBe(10);
    expect(chosenPresets()).toEqual(["10s"]);
    expect(highlight.style.transform).toBe(`translate(${tenSeconds.offsetLeft}px, ${tenSeconds.offsetTop}px)`);
    expect(getComputedStyle(highlight).transitionProperty).toContain("transform");
  });

  it("flips the repeat toggle", async () => {
    const toggle = root.querySelector('[role="switch"]')!;
    await click(toggle);
    expect(settings.isRepeatEnabled).toBe(false);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    await click(toggle);
    expect(settings.isRepeatEnabled).toBe(true);
  });

  it.each([
    { keys: "45", set: [4, 45], chosen: ["45s"] },
    { keys: "90", set: [9, 90], chosen: [] },
    { keys: "180", set: [1, 18, 180], chosen: ["3m"] },
    { keys: "2.5", set: [2], chosen: [] },
    { keys: "-30", set: [-3, -30], chosen: [] },
    { keys: "0", set: [0], chosen: [] },
  ])("reads the custom field at each keystroke: $keys sets $set", async ({ keys, set, chosen }) => {
    await userEvent.type(field(), keys);
    await settle();
    // A number field may hold "2" or nothing while "2." is typed; repeats of one value change nothing.
    expect(thresholds.filter((value, i) => value !== thresholds[i - 1])).toEqual(set);
    expect(settings.idleThreshold).toBe(set.at(-1));
    expect(chosenPresets()).toEqual(chosen);
  });

  it("keeps the threshold when the field is emptied", async () => {
    await userEvent.type(field(), "45");
    await userEvent.clear(field());
    await settle();
    expect(settings.idleThreshold).toBe(45);
  });
});

// The browser driver gives a pointer move one second, which a machine busy
// with other suites does not always give it.
const patient = { timeout: 30_000 };

describe("the sounds gallery", () => {
  it("moves the preview mark with play_sound only, and stops with a second click", async () => {
    await click(row("Brrap (Default)").querySelector(".sound-preview"));
    expect(previewIcons()).toEqual(["pause", "play", "play"]);
    await click(row("Uoooo Motivation").querySelector(".sound-preview"));
    expect(previewIcons()).toEqual(["play", "pause", "play"]);
    await click(row("Uoooo Motivation").querySelector(".sound-preview"));
    expect(previewIcons()).toEqual(["play", "play", "play"]);
    expect(host.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      [askedAtOpening, {}],
      ["play_sound", { name: "brrap.mp3" }],
      ["play_sound", { name: "uoooo.mp3" }],
      ["stop_sound", {}],
    ]);
  });

  it.each(["play_sound", "stop_sound"])("logs a failed %s and keeps the icons", async (cmd) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await click(row("👽 Alien Abduction").querySelector(".sound-preview"));
    host.refuse(cmd, "no audio");
    await click(row(cmd === "stop_sound" ? "👽 Alien Abduction" : "Brrap (Default)").querySelector(".sound-preview"));
    expect(previewIcons()).toEqual(["play", "play", "pause"]);
    expect(errors.mock.calls).toEqual([["Failed to play sound:", "no audio"]]);
  });

  it("makes another entry the active one", async () => {
    await userEvent.hover(row("Uoooo Motivation"), patient);
    await click(rowButton("Uoooo Motivation", "Set as default"));
    expect(settings.activeSoundId).toBe("uoooo");
    expect(row("Uoooo Motivation").querySelector(".sound-badge")).not.toBeNull();
    expect(rowButton("Uoooo Motivation", "Set as default")).toBeNull();
    expect(rowButton("Brrap (Default)", "Set as default")).not.toBeNull();
  });

  it("offers Delete for imported entries only, shown while the pointer is over a row that is not active", async () => {
    await importAnswering("/home/user/Music/alarm.wav");
    for (const name of ["Brrap (Default)", "Uoooo Motivation", "👽 Alien Abduction"]) {
      expect(rowButton(name, "Delete")).toBeNull();
    }
    const actions = row("alarm.wav").querySelector(".sound-actions")!;
    await userEvent.hover(row("Uoooo Motivation"), patient);
    expect(getComputedStyle(actions).opacity).toBe("0");
    await userEvent.hover(row("alarm.wav"), patient);
    expect(getComputedStyle(actions).opacity).toBe("1");

    await click(rowButton("alarm.wav", "Set as default"));
    expect(rowButton("alarm.wav", "Delete")).toBeNull();
  });

  it("deletes an imported entry without telling the host, even while it previews", async () => {
    await importAnswering("/home/user/Music/alarm.wav");
    await importAnswering("/home/user/Music/bell.mp3");
    await click(row("alarm.wav").querySelector(".sound-preview"));
    await click(rowButton("alarm.wav", "Delete"));
    expect(settings.sounds.map((s) => s.name)).toEqual(["Brrap (Default)", "Uoooo Motivation", "👽 Alien Abduction", "bell.mp3"]);
    expect(host.sent()).toEqual([
      askedAtOpening,
      "plugin:dialog|open",
      "check_sound",
      "plugin:dialog|open",
      "check_sound",
      "play_sound",
    ]);
  });

  it("imports the chosen file through the audio file dialog, twice as two entries", async () => {
    await importAnswering("/home/user/Music/alarm.wav");
    await importAnswering("/home/user/Music/alarm.wav");
    expect(host.calls.find((call) => call.cmd === "plugin:dialog|open")!.args).toEqual({
      options: { multiple: false, filters: [{ name: "Audio", extensions: ["mp3", "wav", "flac", "ogg"] }] },
    });
    expect(host.calls.filter((call) => call.cmd === "check_sound").map((call) => call.args)).toEqual([
      { name: "/home/user/Music/alarm.wav" },
      { name: "/home/user/Music/alarm.wav" },
    ]);
    const imported = settings.sounds.slice(3);
    expect(imported).toMatchObject([
      { name: "alarm.wav", file: "/home/user/Music/alarm.wav", desc: "Imported sound", isDefault: false },
      { name: "alarm.wav", file: "/home/user/Music/alarm.wav", desc: "Imported sound", isDefault: false },
    ]);
    expect(imported[0].id).not.toBe(imported[1].id);
    expect(row("alarm.wav").querySelector(".sound-desc")!.textContent).toBe("Imported sound");
  });

  it.each([
    ["a cancel", null],
    ["a list", ["/a.wav", "/b.wav"]],
    ["an empty path", ""],
  ])("adds nothing for %s", async (_, answer) => {
    await importAnswering(answer);
    expect(settings.sounds).toBe(builtInSounds);
  });

  it("refuses a file the host cannot play, saying why beside the tile until an import is taken", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const why = 'Failed to decode audio at "/home/user/Music/song.m4a": Unrecognized format';
    host.refuse("check_sound", why);
    await importAnswering("/home/user/Music/song.m4a");
    expect(settings.sounds).toBe(builtInSounds);
    const failure = root.querySelector('.sound-import-failure[role="alert"]')!;
    expect(failure.textContent).toBe(`song.m4a was not added: ${why}`);
    expect(root.querySelector(".sound-import")!.getAttribute("aria-describedby")).toBe(failure.id);
    expect(errors.mock.calls).toEqual([["Upload failed:", why]]);

    host.answer("check_sound", () => null);
    await importAnswering("/home/user/Music/song.mp3");
    expect(settings.sounds.map((sound) => sound.name).slice(3)).toEqual(["song.mp3"]);
    expect(root.querySelector(".sound-import-failure")).toBeNull();
    expect(root.querySelector(".sound-import")!.hasAttribute("aria-describedby")).toBe(false);
  });

  it("logs a refused import and keeps the list", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    host.refuse("plugin:dialog|open", "Command plugin:dialog|open not allowed by ACL");
    await click(root.querySelector(".sound-import"));
    expect(errors.mock.calls).toEqual([["Upload failed:", "Command plugin:dialog|open not allowed by ACL"]]);
    expect(settings.sounds).toBe(builtInSounds);
  });
});

describe("files dropped on the tile", () => {
  /** A drag of files by these names over the tile, as the engine hands it to the page. */
  function drag(type: "dragover" | "drop", names: string[], kind: "files" | "uris" | "text" = "files") {
    const data = new DataTransfer();
    if (kind === "files") for (const name of names) data.items.add(new File(["x"], name));
    // As WebKitGTK names a file manager's drag: by its URIs, with no files.
    else if (kind === "uris") data.setData("text/uri-list", names.map((name) => `file:///m/${name}`).join("\r\n"));
    else data.setData("text/plain", names.join(" "));
    const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data });
    root.querySelector(".sound-import")!.dispatchEvent(event);
    return event;
  }
  async function dropAnswering(paths: string[]) {
    host.answer("take_dropped_files", () => paths);
    drag("drop", paths.map((path) => path.split("/").pop()!));
    // The host's answers, one check after another.
    for (let i = 0; i <= paths.length; ++i) await settle();
  }
  const failure = () => root.querySelector(".sound-import-failure")?.textContent ?? null;

  it("takes a drag of files and no other, and marks the tile while one is over it", async () => {
    expect(drag("dragover", ["plain words"], "text").defaultPrevented).toBe(false);
    expect(drag("dragover", ["alarm.wav"], "uris").defaultPrevented).toBe(true);
    expect(drag("dragover", ["alarm.wav"]).defaultPrevented).toBe(true);
    await settle();
    expect(root.querySelector(".sound-import.is-drop-target")).not.toBeNull();
    root.querySelector(".sound-import")!.dispatchEvent(new DragEvent("dragleave", { bubbles: true }));
    await settle();
    expect(root.querySelector(".sound-import.is-drop-target")).toBeNull();
  });

  it("imports each dropped file as the dialog's would be, refusing what its filter would not offer", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const why = "Unrecognized format";
    host.answer("check_sound", ({ name }) => {
      if (name === "/m/broken.flac") throw why;
      return null;
    });
    await dropAnswering(["/m/alarm.wav", "/m/notes.txt", "/m/Bell.OGG", "/m/song.m4a", "/m/broken.flac"]);
    expect(host.calls.filter((call) => call.cmd === "check_sound").map((call) => call.args.name)).toEqual([
      "/m/alarm.wav",
      "/m/Bell.OGG",
      "/m/broken.flac",
    ]);
    expect(settings.sounds.slice(3)).toMatchObject([
      { name: "alarm.wav", file: "/m/alarm.wav", desc: "Imported sound" },
      { name: "Bell.OGG", file: "/m/Bell.OGG", desc: "Imported sound" },
    ]);
    expect(failure()).toBe(
      [
        "notes.txt was not added: not an mp3, wav, flac or ogg file",
        "song.m4a was not added: not an mp3, wav, flac or ogg file",
        `broken.flac was not added: ${why}`,
      ].join("\n"),
    );

    await dropAnswering(["/m/second.mp3"]);
    expect(settings.sounds.slice(3).map((sound) => sound.name)).toEqual(["alarm.wav", "Bell.OGG", "second.mp3"]);
    expect(failure()).toBeNull();
  });

  it("says so when the host found no file of its own among the dropped ones", async () => {
    host.answer("take_dropped_files", () => []);
    drag("drop", ["Music"]);
    await settle();
    await settle();
    expect(failure()).toBe("Music was not added: not a file on this computer");
    expect(settings.sounds).toBe(builtInSounds);
    expect(host.sent("check_sound")).toEqual([]);
  });
});

describe("for a screen reader and the keyboard", () => {
  const names = (selector: string) => all(selector).map((element) => element.getAttribute("aria-label"));

  it("names every control by what it acts on, as written", async () => {
    await importAnswering("/home/user/Music/alarm.wav");
    expect(names(".sound-preview")).toEqual([
      "Preview Brrap (Default), active",
      "Preview Uoooo Motivation",
      "Preview Alien Abduction",
      "Preview alarm.wav",
    ]);
    expect(names(".sound-actions button")).toEqual([
      "Set Uoooo Motivation as default",
      "Set Alien Abduction as default",
      "Set alarm.wav as default",
      "Delete alarm.wav",
    ]);
    // What a list said of itself: how many there are.
    expect(root.querySelector(".sounds")!.previousElementSibling!.textContent).toBe("4 sounds");
    expect(all(".sound-actions button").map((b) => b.dataset.tooltip)).toEqual(["Set as default", "Set as default", "Set as default", "Delete"]);
    expect(names('[role="switch"], input, .settings-back')).toEqual([
      "Back",
      "Repeats",
      "Custom wait time in seconds",
      "Start at login",
    ]);
  });

  it.each([
    { act: "Set alarm.wav as default", focused: "Preview alarm.wav, active" },
    { act: "Delete alarm.wav", focused: "Preview bell.mp3" },
    { act: "Delete bell.mp3", focused: "Preview alarm.wav" },
  ])("moves the focus from $act, which goes away, to $focused", async ({ act, focused }) => {
    await importAnswering("/home/user/Music/alarm.wav");
    await importAnswering("/home/user/Music/bell.mp3");
    const target = root.querySelector<HTMLButtonElement>(`[aria-label="${act}"]`)!;
    target.focus();
    await click(target);
    expect(root.querySelector(`[aria-label="${act}"]`)).toBeNull();
    expect(document.activeElement?.getAttribute("aria-label")).toBe(focused);
  });

  it("leaves the focus alone where the button was not focused", async () => {
    await importAnswering("/home/user/Music/alarm.wav");
    field().focus();
    await click(rowButton("alarm.wav", "Delete"));
    expect(document.activeElement).toBe(field());
  });

  it("leaves on Escape, as the back button does", async () => {
    field().focus();
    field().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await settle();
    expect(host.sent()).toEqual([askedAtOpening, "stop_sound"]);
    expect(onBack).toHaveBeenCalledOnce();
  });
});

describe("leaving", () => {
  it.each([".settings-back", ".settings-save"])("%s sends stop_sound first and then goes back", async (selector) => {
    await click(all(".preset")[1]);
    const answerStop = host.hold("stop_sound");
    await click(root.querySelector(selector));
    expect(host.sent()).toEqual([askedAtOpening, "stop_sound"]);
    expect(onBack).not.toHaveBeenCalled();
    answerStop();
    await settle();
    expect(onBack).toHaveBeenCalledOnce();
    expect(settings.idleThreshold).toBe(30);
  });

  it("stays, silently, when stop_sound fails, and tries again at the next click", async () => {
    const errors = vi.spyOn(console, "error");
    host.refuse("stop_sound", "worker gone");
    await click(root.querySelector(".settings-save"));
    expect(onBack).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
    host.answer("stop_sound", () => null);
    await click(root.querySelector(".settings-back"));
    expect(host.sent()).toEqual([askedAtOpening, "stop_sound", "stop_sound"]);
    expect(onBack).toHaveBeenCalledOnce();
  });
});
