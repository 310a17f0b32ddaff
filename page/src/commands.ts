// The host commands that more than one part of the page sends, or that would
// otherwise sit in markup: components hold their markup, the loop its
// decisions. Each takes the bridge's invoke, or the one a test hands it.
import { invoke as bridgeInvoke, type Invoke } from "./bridge";
import { commands, facilityCommands } from "./shared_words.json";
import type { SoundEntry } from "./sounds";

// The formats the host's decoder plays; anything else is refused at import.
export const audioExtensions = ["mp3", "wav", "flac", "ogg"];
const audioDialogOptions = {
  multiple: false,
  filters: [{ name: "Audio", extensions: audioExtensions }],
};

/** Whether the dialog's filter, which ignores case, would offer the file of `path`. */
export function isAudioFile(path: string): boolean {
  const extension = /\.([^./\\]+)$/.exec(path)?.[1];
  return extension !== undefined && audioExtensions.includes(extension.toLowerCase());
}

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

/**
 * The paths of the files of the drop the page takes: a drop tells the page
 * only the files' names, the host their paths. Empty once asked.
 */
export async function takeDroppedFiles(invoke: Invoke = bridgeInvoke): Promise<string[]> {
  const answer = await invoke(commands.takeDroppedFiles);
  return Array.isArray(answer) ? answer.filter((path): path is string => typeof path === "string") : [];
}

/** Whether the host's session-start entry is there for the desktop to run at login. */
export async function isStartAtLoginEnabled(invoke: Invoke = bridgeInvoke): Promise<boolean> {
  return (await invoke(facilityCommands.autostartIsEnabled)) === true;
}

/** Writes or removes the session-start entry; rejects with the host's reason. */
export async function setStartAtLogin(enabled: boolean, invoke: Invoke = bridgeInvoke): Promise<void> {
  await invoke(enabled ? facilityCommands.autostartEnable : facilityCommands.autostartDisable);
}
