import { CircleCheck, Music, Pause, Play, Trash2, Upload } from "lucide-preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { checkSound, chooseAudioFile, playSound, stopSound } from "./commands";
import { withoutEmoji, withPlainSymbols } from "./emoji";
import type { Settings, SettingsChange } from "./settings";
import { SectionHeading } from "./SettingsHeader";
import { builtInSoundIds, type SoundEntry } from "./sounds";
import "./SoundGallery.css";

export function importedEntry(path: string, random: () => number = Math.random): SoundEntry {
  return {
    // "0." and five fractional digits come first in the base-36 text.
    id: random().toString(36).slice(7),
    name: path.split(/[/\\]/).pop() || "Custom Sound",
    file: path,
    isDefault: false,
    desc: "Imported sound",
  };
}

/**
 * Gives the focus of a button that goes away with a change to the preview
 * button of the entry named: `handOn` before the change, the effect after it.
 */
function useFocusHandOff(list: { current: HTMLElement | null }) {
  const target = useRef<string | null>(null);
  useLayoutEffect(() => {
    const id = target.current;
    if (id === null) return;
    target.current = null;
    list.current?.querySelector<HTMLElement>(`[data-sound-id="${CSS.escape(id)}"] .sound-preview`)?.focus();
  });
  return function handOn(event: Event, to: SoundEntry | undefined) {
    if (to && event.currentTarget === document.activeElement) target.current = to.id;
  };
}

/** The entry whose preview plays, and the button that starts or stops it. */
function usePreview() {
  const [previewingId, setPreviewingId] = useState<string | null>(null);
  async function toggle(sound: SoundEntry) {
    try {
      if (previewingId === sound.id) {
        await stopSound();
        setPreviewingId(null);
      } else {
        await playSound(sound);
        setPreviewingId(sound.id);
      }
    } catch (error) {
      console.error("Failed to play sound:", error);
    }
  }
  return { previewingId, toggle };
}

export interface SoundGalleryProps {
  sounds: Settings["sounds"];
  activeSoundId: Settings["activeSoundId"];
  onChange: (change: SettingsChange) => void;
  /** The loop's beat, which the active entry's badge dot blinks with. */
  isOffBeat: boolean;
}

/** The sounds to choose from: previews, the active one, imports of the user's own. */
export function SoundGallery({ sounds, activeSoundId, onChange, isOffBeat }: SoundGalleryProps) {
  const { previewingId, toggle } = usePreview();
  const soundList = useRef<HTMLUListElement>(null);
  const handOn = useFocusHandOff(soundList);

  function deleteSound(sound: SoundEntry) {
    onChange((current) => ({ sounds: current.sounds.filter((entry) => entry.id !== sound.id) }));
  }

  // Why the latest import was refused; shown beside the tile until the next one.
  const [importFailure, setImportFailure] = useState<string | null>(null);
  async function importSound() {
    try {
      const path = await chooseAudioFile();
      if (path === null) return;
      try {
        // A file the host cannot play would make every nag of it silent.
        await checkSound(path);
      } catch (error) {
        setImportFailure(`${importedEntry(path).name} was not added: ${error}`);
        throw error;
      }
      setImportFailure(null);
      onChange((current) => ({ sounds: [...current.sounds, importedEntry(path)] }));
    } catch (error) {
      console.error("Upload failed:", error);
    }
  }

  return (
    <section class="settings-section">
      <SectionHeading
        icon={<Music size={16} class="settings-section-icon" />}
        title="Sounds Gallery"
        subtitle="Choose your motivation or upload custom audio"
      />

      <ul class="sounds" ref={soundList}>
        {sounds.map((sound, index) => {
          const isActive = sound.id === activeSoundId;
          const isPreviewing = sound.id === previewingId;
          const spoken = withoutEmoji(sound.name) || sound.name;
          return (
            <li key={sound.id} data-sound-id={sound.id} class={`sound${isActive ? " is-active" : ""}`}>
              <button
                type="button"
                class="sound-preview"
                aria-label={`Preview ${spoken}${isActive ? ", active" : ""}`}
                aria-pressed={isPreviewing}
                onClick={() => toggle(sound)}
              >
                {isPreviewing ? <Pause size={16} /> : <Play size={16} />}
              </button>
              <div class="sound-text">
                <p class="sound-name">{withPlainSymbols(sound.name)}</p>
                <p class="sound-desc">{sound.desc}</p>
              </div>
              {isActive ? (
                <span class="sound-badge">
                  <span class={`sound-badge-dot${isOffBeat ? " is-dim" : ""}`} />
                  Active
                </span>
              ) : (
                <span class="sound-actions">
                  <button
                    type="button"
                    data-tooltip="Set as default"
                    aria-label={`Set ${spoken} as default`}
                    onClick={(event) => {
                      handOn(event, sound);
                      onChange({ activeSoundId: sound.id });
                    }}
                  >
                    <CircleCheck size={16} />
                  </button>
                  {!builtInSoundIds.includes(sound.id) && (
                    <button
                      type="button"
                      data-tooltip="Delete"
                      aria-label={`Delete ${spoken}`}
                      class="sound-delete"
                      onClick={(event) => {
                        handOn(event, sounds[index + 1] ?? sounds[index - 1]);
                        deleteSound(sound);
                      }}
                    >
                      <Trash2 size={16} />
                    </button>
                  )}
                </span>
              )}
            </li>
          );
        })}
      </ul>

      <button
        type="button"
        class="sound-import"
        aria-describedby={importFailure ? "sound-import-failure" : undefined}
        onClick={importSound}
      >
        <Upload size={18} />
        Drop audio files or click to upload
      </button>
      {importFailure && (
        <p id="sound-import-failure" class="sound-import-failure" role="alert">
          {importFailure}
        </p>
      )}
    </section>
  );
}
