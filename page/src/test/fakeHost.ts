// Stands in for the host's message handler, so the page's own bridge runs
// unchanged in the tests; records every command it receives. Like the host,
// it takes only the commands of the words the two share.
import { bridgeHandler, commands, eventPrefix, facilityCommands } from "../shared_words.json";

const known = new Set<string>([...Object.values(commands), ...Object.values(facilityCommands)]);

function takes(cmd: string): string {
  if (!known.has(cmd)) throw new Error(`${cmd} is no command of the shared words`);
  return cmd;
}

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

type Answer = (args: Record<string, unknown>) => unknown;

export function installFakeHost() {
  const calls: HostCall[] = [];
  const answers = new Map<string, Answer>([["get_idle_time", () => 0]]);

  window.webkit = {
    messageHandlers: {
      [bridgeHandler]: {
        async postMessage(message: unknown) {
          const { cmd, args } = message as { cmd: string; args: Record<string, unknown> };
          calls.push({ cmd, args, at: Date.now() });
          if (!known.has(cmd)) return { error: `Command ${cmd} not found` };
          try {
            return { ok: await answers.get(cmd)?.(args) };
          } catch (error) {
            return { error: String(error) };
          }
        },
      },
    },
  };

  return {
    calls,
    /** The names of the commands received, in order, optionally only some of them. */
    sent(...only: string[]) {
      return calls.map((call) => call.cmd).filter((cmd) => only.length === 0 || only.includes(cmd));
    },
    answer(cmd: string, answer: Answer) {
      answers.set(takes(cmd), answer);
    },
    refuse(cmd: string, text: string) {
      answers.set(takes(cmd), () => {
        throw text;
      });
    },
    /** Tells the page something of the host's own accord, as the host does. */
    emit(name: string, detail: unknown) {
      window.dispatchEvent(new CustomEvent(eventPrefix + name, { detail }));
    },
    /** Makes the next `cmd` wait; the returned function answers it. */
    hold(cmd: string) {
      const previous = answers.get(takes(cmd));
      let release!: (value: unknown) => void;
      answers.set(cmd, () => {
        answers.set(cmd, previous ?? (() => null));
        return new Promise((resolve) => (release = resolve));
      });
      return (value: unknown = null) => release(value);
    },
  };
}

export type FakeHost = ReturnType<typeof installFakeHost>;
