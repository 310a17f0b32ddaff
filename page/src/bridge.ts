// The one way the page reaches the host: the WebKit message handler named in
// the words the host shares, whose reply is the host's envelope {ok: value}
// or {error: text}.
import { bridgeHandler, eventPrefix } from "./shared_words.json";

type Envelope = { ok?: unknown; error?: string };

declare global {
  interface Window {
    webkit?: { messageHandlers: Record<string, { postMessage(message: unknown): Promise<Envelope> }> };
  }
}

export type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export async function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const envelope = await window.webkit!.messageHandlers[bridgeHandler].postMessage({ cmd: name, args });
  if ("error" in envelope) throw envelope.error;
  return envelope.ok ?? null;
}

/**
 * Runs `handler` with the detail of each event the host sends of its own
 * accord under `name` (a DOM event of that name after the shared prefix, on
 * the window); answers
 * the function that stops listening.
 */
export function listen(name: string, handler: (detail: unknown) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent).detail);
  window.addEventListener(eventPrefix + name, listener);
  return () => window.removeEventListener(eventPrefix + name, listener);
}
