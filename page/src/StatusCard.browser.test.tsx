import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { version } from "../package.json";
import { StatusCard, type StatusCardProps } from "./StatusCard";

let root: HTMLElement;

let handlers: Pick<StatusCardProps, "onOpenSettings" | "onPreview" | "onPause">;

function renderCard(props: Partial<StatusCardProps> = {}) {
  handlers = { onOpenSettings: vi.fn(), onPreview: vi.fn(), onPause: vi.fn() };
  root = document.createElement("div");
  document.body.append(root);
  return rerenderCard(props);
}

/** The same card again with new properties, as the next tick renders it. */
function rerenderCard(props: Partial<StatusCardProps>) {
  render(<StatusCard idleSeconds={0} nags={0} focusTime={0} isPaused={false} {...handlers} {...props} />, root);
  return handlers;
}

const text = (selector: string) => root.querySelector(selector)!.textContent;
const colour = (selector: string) => getComputedStyle(root.querySelector(selector)!).color;

afterEach(() => {
  render(null, root);
  root.remove();
});

describe("StatusCard", () => {
  it.each([
    {
      isPaused: false,
      label: "Current Status",
      line: "Watching you...",
      idle: "Idle for 01:02:03",
      pause: "Pause Session",
      tint: "rgb(249, 115, 22)",
    },
    {
      isPaused: true,
      label: "System Paused",
      line: "Monitoring Disabled",
      idle: "Timer inactive",
      pause: "Resume Monitoring",
      tint: "rgb(239, 68, 68)",
    },
  ])("reads $label / $line / $idle when isPaused is $isPaused", ({ isPaused, label, line, idle, pause, tint }) => {
    renderCard({ isPaused, idleSeconds: 3723, nags: 4, focusTime: 4500 });
    expect(text(".status-label")).toBe(label);
    expect(colour(".status-label")).toBe(tint);
    expect(text(".status-line")).toBe(line);
    expect(text(".status-idle")).toBe(idle);
    expect(text(".status-pause")).toBe(pause);
    expect(root.querySelector(".status-pause svg")!.classList.contains(isPaused ? "lucide-play" : "lucide-pause")).toBe(true);
    expect([...root.querySelectorAll(".status-tile")].map((tile) => tile.textContent)).toEqual(["Nags4", "Focus1.3h", "🔥Streak1d"]);
    expect(text(".status-footer")).toBe(`Brrap v${version} – Beta`);
  });

  it.each([
    { isPaused: false, idle: "Idle time unavailable", title: "No IdleMonitor service found" },
    { isPaused: true, idle: "Timer inactive", title: "" },
  ])("reads $idle with a failing idle source when isPaused is $isPaused", ({ isPaused, idle, title }) => {
    renderCard({ isPaused, idleSeconds: 0, idleUnavailable: "No IdleMonitor service found" });
    expect(text(".status-idle")).toBe(idle);
    expect(root.querySelector<HTMLElement>(".status-idle")!.title).toBe(title);
  });

  it("has no tooltip on the idle clock while the source answers", () => {
    renderCard({ idleSeconds: 5, idleUnavailable: null });
    expect(text(".status-idle")).toBe("Idle for 00:00:05");
    expect(root.querySelector<HTMLElement>(".status-idle")!.title).toBe("");
  });

  it("fades the dot to half and back on successive ticks while running, and holds it half while paused", () => {
    const dot = () => getComputedStyle(root.querySelector(".status-dot")!).opacity;
    const seen = (isPaused: boolean) =>
      [
        { idleSeconds: 7, focusTime: 0 },
        { idleSeconds: 8, focusTime: 0 },
        { idleSeconds: 0, focusTime: 9 },
        { idleSeconds: 0, focusTime: 10 },
      ].map((figures) => {
        renderCard({ isPaused, ...figures });
        const opacity = dot();
        render(null, root);
        root.remove();
        return opacity;
      });
    expect(seen(false)).toEqual(["0.5", "1", "0.5", "1"]);
    expect(seen(true)).toEqual(["0.5", "0.5", "0.5", "0.5"]);
  });

  it.each([
    { isPaused: false, timer: "Idle for 00:03:12", pause: "Pause Session" },
    { isPaused: true, timer: "Timer inactive", pause: "Resume Monitoring" },
  ])("names its live values and its buttons as written for a screen reader (paused: $isPaused)", ({ isPaused, timer, pause }) => {
    renderCard({ isPaused, idleSeconds: 192, nags: 2, focusTime: 41 });
    const named = (selector: string) => [...root.querySelectorAll(selector)].map((element) => element.getAttribute("aria-label"));
    expect(named('[role="timer"]')).toEqual([timer]);
    expect(named('[role="img"]')).toEqual(["Nags 2", "Focus 41 seconds", "Streak 1 day"]);
    expect(named("button")).toEqual(["Settings", null, pause]);
    // The pause button is a toggle, pressed while paused.
    expect(root.querySelector(".status-pause")!.getAttribute("aria-pressed")).toBe(String(isPaused));
    // Each value is a stop of the Tab order over the whole of its box, and
    // what the names say is not read a second time from the box's own text.
    for (const named of root.querySelectorAll<HTMLElement>('[role="img"], [role="timer"]')) {
      expect(named.tabIndex).toBe(0);
      const box = named.parentElement!;
      expect(named.getBoundingClientRect().toJSON()).toEqual(box.getBoundingClientRect().toJSON());
      for (const part of box.children) if (part !== named) expect(part.getAttribute("aria-hidden")).toBe("true");
    }
  });

  it.each([
    { change: "the idle clock", next: { idleSeconds: 6, focusTime: 0 }, changed: ["status-idle"] },
    { change: "the focus time", next: { idleSeconds: 0, focusTime: 6 }, changed: ["status-tile Focus"] },
  ])("changes at a tick of $change only its text, its name and the dot", async ({ next, changed }) => {
    renderCard({ idleSeconds: next.idleSeconds && 5, nags: 1, focusTime: next.focusTime && 5 });
    const records: MutationRecord[] = [];
    const observer = new MutationObserver((found) => records.push(...found));
    observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
    rerenderCard({ nags: 1, ...next });
    await Promise.resolve();
    observer.disconnect();
    const where = (node: Node) => {
      const element = node instanceof Element ? node : node.parentElement!;
      const box = element.closest(".status-reading");
      if (!box) return element.className;
      const label = box.querySelector(".status-tile-label")?.textContent;
      return box.classList[1] + (label ? ` ${label}` : "");
    };
    const seen = records.map((record) => `${record.type} ${where(record.target)}`);
    expect(new Set(seen)).toEqual(
      new Set(["attributes status-dot", ...changed.flatMap((box) => [`characterData ${box}`, `childList ${box}`])]),
    );
  });

  it("gives each new value an element of its own, read afresh, except the one that has the focus", () => {
    renderCard({ nags: 0, focusTime: 5 });
    const tile = (name: string) => root.querySelector<HTMLElement>(`[aria-label^="${name}"]`)!;
    const nags = tile("Nags");
    const focus = tile("Focus");
    focus.focus();
    rerenderCard({ nags: 1, focusTime: 6 });
    expect(tile("Nags") === nags).toBe(false);
    expect(tile("Nags").getAttribute("aria-label")).toBe("Nags 1");
    // Kept while focused, with its value up to date; a new one once left.
    expect(tile("Focus") === focus).toBe(true);
    expect(document.activeElement === focus).toBe(true);
    expect(focus.getAttribute("aria-label")).toBe("Focus 6 seconds");
    focus.blur();
    rerenderCard({ nags: 1, focusTime: 7 });
    expect(tile("Focus") === focus).toBe(false);
    expect(tile("Focus").getAttribute("aria-label")).toBe("Focus 7 seconds");
  });

  it.each([
    { focused: true, after: "the new button" },
    { focused: false, after: "where it was" },
  ])("makes a new pause button at each press, leaving the focus $after (focused: $focused)", ({ focused }) => {
    const handlers = renderCard({ isPaused: false });
    const before = root.querySelector<HTMLButtonElement>(".status-pause")!;
    if (focused) before.focus();
    before.click();
    expect(handlers.onPause).toHaveBeenCalledOnce();
    rerenderCard({ isPaused: true });
    const after = root.querySelector<HTMLButtonElement>(".status-pause")!;
    expect(after === before).toBe(false);
    expect(after.getAttribute("aria-label")).toBe("Resume Monitoring");
    expect(document.activeElement === after).toBe(focused);
  });

  it("is 320 px wide and hands each click to its own handler", () => {
    const handlers = renderCard();
    expect(root.querySelector<HTMLElement>(".status-card")!.offsetWidth).toBe(320);
    root.querySelector<HTMLButtonElement>('[aria-label="Settings"]')!.click();
    expect(handlers.onOpenSettings).toHaveBeenCalledOnce();
    root.querySelector<HTMLButtonElement>(".status-listen")!.click();
    expect(handlers.onPreview).toHaveBeenCalledOnce();
    root.querySelector<HTMLButtonElement>(".status-pause")!.click();
    expect(handlers.onPause).toHaveBeenCalledOnce();
    expect(handlers.onOpenSettings).toHaveBeenCalledOnce();
  });
});
