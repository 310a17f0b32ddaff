export interface SoundEntry {
  id: string;
  name: string;
  file: string;
  isDefault: boolean;
  desc: string;
}

export const builtInSounds: readonly SoundEntry[] = [
  { id: "default", name: "Brrap (Default)", file: "brrap.mp3", isDefault: true, desc: "The classic focus alarm" },
  { id: "uoooo", name: "Uoooo Motivation", file: "uoooo.mp3", isDefault: false, desc: "Extreme hype for work" },
  { id: "weird", name: "👽 Alien Abduction", file: "brrap.mp3", isDefault: false, desc: "A bit out of this world" },
];

/** The entries the gallery never offers for deletion. */
export const builtInSoundIds: readonly string[] = builtInSounds.map((sound) => sound.id);

export function findActiveSound(sounds: readonly SoundEntry[], activeSoundId: string): SoundEntry {
  return sounds.find((sound) => sound.id === activeSoundId) ?? sounds[0];
}
