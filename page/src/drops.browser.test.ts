import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { refuseStrayDrops } from "./drops";

let root: HTMLElement;

beforeAll(() => refuseStrayDrops());

afterEach(() => root.remove());

describe("drops outside the page's own drop target", () => {
  it.each(["dragover", "drop"])("a %s over plain text is refused, not left to the engine to open", (type) => {
    root = document.createElement("p");
    root.textContent = "Watching you...";
    document.body.append(root);
    const data = new DataTransfer();
    data.items.add(new File(["x"], "alarm.wav"));
    const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data });
    root.dispatchEvent(event);
    // A drop effect set outside a real drag does not hold: the drag onto the
    // real window shows that one.
    expect(event.defaultPrevented).toBe(true);
  });
});
