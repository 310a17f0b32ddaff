import type { Invoke } from "./bridge";
import { playNag, stopSound } from "./commands";
import { commands } from "./shared_words.json";
import type { Settings } from "./settings";
import type { Setter } from "./shown";
import { findActiveSound } from "./sounds";

/** What a tick reads, frozen when its timer was created. */
export interface MonitorInputs extends Settings {
  isPaused: boolean;
  isPlaying: boolean;
  /**
   * A nag of this idle stretch has played and no stop was sent since. The
   * re-arm after a nag clears `isPlaying` while the sound may still be
   * sounding (an imported one can last minutes), so the user's return is
   * told by this, not by `isPlaying` alone.
   */
  hasNagged: boolean;
}

/** What a tick may do: talk to the host, write the loop's outputs and tell a screen reader. */
export interface MonitorEffects {
  invoke: Invoke;
  setIdleSeconds: Setter<number>;
  setIsPlaying: Setter<boolean>;
  setHasNagged: Setter<boolean>;
  setNags: Setter<number>;
  setFocusTime: Setter<number>;
  /** Why the latest nag could not play; null once one has. */
  setNagFailure: (reason: string | null) => void;
  announce: (text: string) => void;
}

/**
 * The loop's beat, for the dots that blink with it: each running tick moves
 * `idleSeconds` or `focusTime` by one, so this flips once a tick, in the
 * repaint the tick makes anyway. An animation of their own would wake the
 * page's software drawing many times a second for a dot of a few pixels.
 */
export function isOffBeat(idleSeconds: number, focusTime: number): boolean {
  return (idleSeconds + focusTime) % 2 === 1;
}

// `k % 0` is NaN, so a zero threshold has no multiples and never throws; a
// negative threshold leaves the same remainders as its absolute value.
function isMultiple(k: number, threshold: number): boolean {
  return k % threshold === 0;
}

function triggers(k: number, inputs: MonitorInputs): boolean {
  return inputs.isRepeatEnabled ? k > 0 && isMultiple(k, inputs.idleThreshold) : k === inputs.idleThreshold;
}

export async function monitorTick(inputs: MonitorInputs, effects: MonitorEffects): Promise<void> {
  if (inputs.isPaused) {
    effects.setIdleSeconds(0);
    return;
  }
  try {
    const k = (await effects.invoke(commands.getIdleTime)) as number;
    effects.setIdleSeconds(k);
    if (!inputs.isPlaying && triggers(k, inputs)) {
      try {
        await playNag(findActiveSound(inputs.sounds, inputs.activeSoundId), effects.invoke);
      } catch (error) {
        // A nag the user cannot hear is told where a heard one would be.
        effects.setNagFailure(String(error));
        effects.announce("Nag could not play");
        throw error;
      }
      effects.setNagFailure(null);
      effects.setIsPlaying(true);
      effects.setHasNagged(true);
      // Ticks overlap while they wait for the host, so counters grow from their current value.
      effects.setNags((nags) => nags + 1);
      effects.announce("Nag playing");
    } else if (k === 0) {
      // A stop with nothing left playing changes nothing, so the user's
      // return stops every nag of the stretch, re-armed or not.
      if (inputs.isPlaying || inputs.hasNagged) {
        await stopSound(effects.invoke);
        effects.setIsPlaying(false);
        effects.setHasNagged(false);
        effects.announce("Nag stopped");
      }
      effects.setFocusTime((seconds) => seconds + 1);
    } else if (inputs.isRepeatEnabled && inputs.isPlaying && !isMultiple(k, inputs.idleThreshold)) {
      effects.setIsPlaying(false);
      // The sound may play on until the user is back, so nothing is said;
      // emptied, the next nag's words are news again.
      effects.announce("");
    }
  } catch (error) {
    console.error("Failed to fetch idle time:", error);
  }
}
