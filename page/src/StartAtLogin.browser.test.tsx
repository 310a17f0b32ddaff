import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { StartAtLogin } from "./StartAtLogin";
import { installFakeHost, type FakeHost } from "./test/fakeHost";

let host: FakeHost;
let root: HTMLElement;

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const toggle = () => root.querySelector<HTMLButtonElement>('[role="switch"]')!;
const checked = () => toggle().getAttribute("aria-checked");
const failure = () => root.querySelector('[role="alert"]')?.textContent ?? null;

async function open() {
  render(<StartAtLogin />, root);
  await settle();
}

async function flip() {
  toggle().click();
  await settle();
}

beforeEach(() => {
  host = installFakeHost();
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe("Start at login", () => {
  it.each([true, false])("shows what the host answers as the panel opens: %s", async (enabled) => {
    const answer = host.hold("plugin:autostart|is_enabled");
    await open();
    // Not to be flipped from a state the host has not told yet.
    expect(toggle().disabled).toBe(true);
    expect(checked()).toBe("false");
    answer(enabled);
    await settle();
    expect(toggle().disabled).toBe(false);
    expect(checked()).toBe(String(enabled));
    expect(toggle().textContent).toBe("Start at login");
  });

  it("asks the host again each time the panel opens", async () => {
    host.answer("plugin:autostart|is_enabled", () => true);
    await open();
    render(null, root);
    host.answer("plugin:autostart|is_enabled", () => false);
    await open();
    expect(checked()).toBe("false");
    expect(host.sent()).toEqual(["plugin:autostart|is_enabled", "plugin:autostart|is_enabled"]);
  });

  it("turns on and off through the host, waiting for each answer", async () => {
    await open();
    const enabled = host.hold("plugin:autostart|enable");
    await flip();
    expect(toggle().disabled).toBe(true);
    expect(checked()).toBe("false");
    enabled();
    await settle();
    expect(checked()).toBe("true");
    await flip();
    expect(checked()).toBe("false");
    expect(host.sent()).toEqual([
      "plugin:autostart|is_enabled",
      "plugin:autostart|enable",
      "plugin:autostart|disable",
    ]);
    expect(failure()).toBeNull();
  });

  it.each([
    { command: "enable", before: false, text: "cannot write the autostart entry /home/u/.config/autostart/zop.brrap.app.desktop: Permission denied" },
    { command: "disable", before: true, text: "cannot remove the autostart entry /home/u/.config/autostart/zop.brrap.app.desktop: Read-only file system" },
  ])("shows a refused $command beside the switch, which keeps its state", async ({ command, before, text }) => {
    host.answer("plugin:autostart|is_enabled", () => before);
    host.refuse(`plugin:autostart|${command}`, text);
    await open();
    await flip();
    expect(checked()).toBe(String(before));
    expect(failure()).toBe(text);
    expect(toggle().getAttribute("aria-describedby")).toBe(root.querySelector('[role="alert"]')!.id);
    expect(toggle().disabled).toBe(false);

    // A later change that the host makes clears it.
    host.answer(`plugin:autostart|${command}`, () => null);
    await flip();
    expect(checked()).toBe(String(!before));
    expect(failure()).toBeNull();
  });

  it("shows an answer the host could not give, and can still be turned on", async () => {
    host.refuse("plugin:autostart|is_enabled", "cannot read the autostart entry /x.desktop: Too many levels of symbolic links");
    await open();
    expect(failure()).toBe("cannot read the autostart entry /x.desktop: Too many levels of symbolic links");
    expect(checked()).toBe("false");
    await flip();
    expect(checked()).toBe("true");
    expect(failure()).toBeNull();
  });
});
