// The words the page and the host share come from shared_words.json, which
// the host's build reads too; the host's suite holds the file to the
// commands the host takes, and this to the ones the page sends.
import { expect, it } from "vitest";
import { commands, facilityCommands } from "./shared_words.json";
import {
  checkSound,
  chooseAudioFile,
  isStartAtLoginEnabled,
  playNag,
  playSound,
  setStartAtLogin,
  stopSound,
} from "./commands";
import { monitorTick } from "./monitor";
import { initialSettings } from "./settings";
import { builtInSounds } from "./sounds";

it("sends the host only commands named in the shared words", async () => {
  const sent: string[] = [];
  const invoke = async (name: string) => {
    sent.push(name);
    return 0;
  };
  const sound = builtInSounds[0];
  await playSound(sound, invoke);
  await playNag(sound, invoke);
  await checkSound("/music/a.wav", invoke);
  await stopSound(invoke);
  await chooseAudioFile(invoke);
  await isStartAtLoginEnabled(invoke);
  await setStartAtLogin(true, invoke);
  await setStartAtLogin(false, invoke);
  // A tick that reads the threshold, and nags.
  const ignore = () => {};
  await monitorTick(
    { ...initialSettings, idleThreshold: 0, isRepeatEnabled: false, isPaused: false, isPlaying: false, hasNagged: false },
    {
      invoke,
      setIdleSeconds: ignore,
      setIsPlaying: ignore,
      setHasNagged: ignore,
      setNags: ignore,
      setFocusTime: ignore,
      setNagFailure: ignore,
      announce: ignore,
    },
  );

  const shared = new Set<string>([...Object.values(commands), ...Object.values(facilityCommands)]);
  expect(sent).toContain(commands.getIdleTime);
  expect(sent.filter((name) => !shared.has(name))).toEqual([]);
});
