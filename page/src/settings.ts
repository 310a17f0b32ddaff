import { builtInSounds, type SoundEntry } from "./sounds";

/** What the settings panel changes and the monitoring loop reads. */
export interface Settings {
  idleThreshold: number;
  isRepeatEnabled: boolean;
  activeSoundId: string;
  sounds: readonly SoundEntry[];
}

export const initialSettings: Settings = {
  idleThreshold: 180,
  isRepeatEnabled: true,
  activeSoundId: "default",
  sounds: builtInSounds,
};

/**
 * A change from the panel: the fields it sets, or a function of the settings
 * as they stand when it is applied, for changes made after waiting on the host.
 */
export type SettingsChange = Partial<Settings> | ((current: Settings) => Partial<Settings>);

/**
 * The settings after `change`; the very same object when nothing takes a new
 * value, so that setting a value it already has restarts no timer.
 */
export function applySettingsChange(current: Settings, change: SettingsChange): Settings {
  const fields = typeof change === "function" ? change(current) : change;
  const changed = (Object.keys(fields) as (keyof Settings)[]).some((key) => !Object.is(fields[key], current[key]));
  return changed ? { ...current, ...fields } : current;
}
