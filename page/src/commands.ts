// The host commands that more than one part of the page sends, or that would
// otherwise sit in markup: components hold their markup, the loop its
// decisions. Each takes the bridge's invoke, or the one a test hands it.
import { invoke as bridgeInvoke, type Invoke } from "./bridge";
import { commands, facilityCommands } from "./shared_words.json";
import type { SoundEntry } from "./sounds";

// The formats the host's decoder plays; anything else is refused at import.
const audioDialogOptions = {
  multiple: false,
  filters: [{ name: "Audio", extensions: ["mp3", "wav", "flac", "ogg"] }],
};

export function playSound(sound: SoundEntry, invoke: Invoke = bridgeInvoke): Promise<unknown> {
  return invoke(commands.playSound, { name: sound.file });
}

/** A nag of the monitoring loop, marked so that the host tells a screen reader of it; a preview is not. */
export function playNag(sound: SoundEntry, invoke: Invoke = bridgeInvoke): Promise<unknown> {
  return invoke(commands.playSound, { name: sound.file, nag: true });
}

/** Rejects with the host's reason when the file would not play; plays nothing. */
export async function checkSound(path: string, invoke: Invoke = bridgeInvoke): Promise<void> {
  await invoke(commands.checkSound, { name: path });
}

export function stopSound(invoke: Invoke = bridgeInvoke): Promise<unknown> {
  return invoke(commands.stopSound);
}

/** The path of the audio file the user chose, or null when nothing usable was chosen. */
export async function chooseAudioFile(invoke: Invoke = bridgeInvoke): Promise<string | null> {
  const answer = await invoke(facilityCommands.dialogOpen, { options: audioDialogOptions });
  return typeof answer === "string" && answer !== "" ? answer : null;
}

/** Whether the host's session-start entry is there for the desktop to run at login. */
export async function isStartAtLoginEnabled(invoke: Invoke = bridgeInvoke): Promise<boolean> {
  return (await invoke(facilityCommands.autostartIsEnabled)) === true;
}

/** Writes or removes the session-start entry; rejects with the host's reason. */
export async function setStartAtLogin(enabled: boolean, invoke: Invoke = bridgeInvoke): Promise<void> {
  await invoke(enabled ? facilityCommands.autostartEnable : facilityCommands.autostartDisable);
}
