import { afterEach, describe, expect, it } from "vitest";
import { invoke } from "./bridge";
import { bridgeHandler } from "./shared_words.json";

function hostAnswering(envelope: unknown) {
  const posted: unknown[] = [];
  window.webkit = {
    messageHandlers: { [bridgeHandler]: { postMessage: async (message: unknown) => (posted.push(message), envelope as never) } },
  };
  return posted;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("posts the command name and its arguments, an empty object by default", async () => {
    const posted = hostAnswering({ ok: null });
    await invoke("stop_sound");
    await invoke("play_sound", { name: "brrap.mp3" });
    expect(posted).toEqual([
      { cmd: "stop_sound", args: {} },
      { cmd: "play_sound", args: { name: "brrap.mp3" } },
    ]);
  });

  it.each([
    { envelope: { ok: 42 }, value: 42 },
    { envelope: { ok: "/home/user/a.wav" }, value: "/home/user/a.wav" },
    { envelope: { ok: ["/a", "/b"] }, value: ["/a", "/b"] },
    { envelope: { ok: null }, value: null },
    { envelope: { ok: undefined }, value: null },
  ])("resolves with the answer of $envelope", async ({ envelope, value }) => {
    hostAnswering(envelope);
    await expect(invoke("get_idle_time")).resolves.toEqual(value);
  });

  it("rejects with the host's error text itself", async () => {
    hostAnswering({ error: "Command nope not found" });
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });
});
