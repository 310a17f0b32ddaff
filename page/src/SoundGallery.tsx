import { Music, Upload } from "lucide-preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { audioExtensions, checkSound, chooseAudioFile, isAudioFile, playSound, stopSound, takeDroppedFiles } from "./commands";
import type { Settings, SettingsChange } from "./settings";
import { SectionHeading } from "./SettingsHeader";
import { builtInSoundIds, type SoundEntry } from "./sounds";
import { SoundRow } from "./SoundRow";
import "./SoundGallery.css";

const formats = `${audioExtensions.slice(0, -1).join(", ")} or ${audioExtensions[audioExtensions.length - 1]}`;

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
 * How many sounds there are, as a list would have told a screen reader: the
 * rows are no list, since WebKit's page process has ended on a reader's
 * reading of list items, and no labelled group, which would make their
 * texts and buttons one text.
 */
export function soundCount(count: number): string {
  return `${count} sound${count === 1 ? "" : "s"}`;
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
  const soundList = useRef<HTMLDivElement>(null);
  const handOn = useFocusHandOff(soundList);

  function deleteSound(sound: SoundEntry) {
    onChange((current) => ({ sounds: current.sounds.filter((entry) => entry.id !== sound.id) }));
  }

  // Why the latest import was refused; shown beside the tile until the next one.
  const [importFailure, setImportFailure] = useState<string | null>(null);
  /** Adds the file at `path`, or answers why it was not added. */
  async function importPath(path: string): Promise<string | null> {
    try {
      // A file the host cannot play would make every nag of it silent.
      await checkSound(path);
    } catch (error) {
      console.error("Upload failed:", error);
      return `${importedEntry(path).name} was not added: ${error}`;
    }
    onChange((current) => ({ sounds: [...current.sounds, importedEntry(path)] }));
    return null;
  }
  async function importSound() {
    try {
      const path = await chooseAudioFile();
      if (path !== null) setImportFailure(await importPath(path));
    } catch (error) {
      console.error("Upload failed:", error);
    }
  }
  /**
   * A drop's files, each refused that the dialog's filter would not have
   * offered; `names` are the names the drop gave the page.
   */
  async function importDropped(names: string[]) {
    const paths = await takeDroppedFiles();
    // The host keeps only regular local files: a folder, another machine's file.
    if (paths.length === 0 && names.length > 0) {
      setImportFailure(names.map((name) => `${name} was not added: not a file on this computer`).join("\n"));
      return;
    }
    const refusals: string[] = [];
    for (const path of paths) {
      const refusal = isAudioFile(path)
        ? await importPath(path)
        : `${importedEntry(path).name} was not added: not an ${formats} file`;
      if (refusal !== null) refusals.push(refusal);
    }
    setImportFailure(refusals.length > 0 ? refusals.join("\n") : null);
  }
  const [isDropTarget, setIsDropTarget] = useState(false);
  const drop = {
    onDragOver(event: DragEvent) {
      // WebKitGTK names a file manager's drag by its URIs, not as "Files".
      const types = event.dataTransfer?.types ?? [];
      if (!types.includes("Files") && !types.includes("text/uri-list")) return;
      // Taken here; the document refuses a drop anywhere else.
      event.preventDefault();
      event.dataTransfer!.dropEffect = "copy";
      setIsDropTarget(true);
    },
    onDragLeave() {
      setIsDropTarget(false);
    },
    async onDrop(event: DragEvent) {
      event.preventDefault();
      setIsDropTarget(false);
      const names = [...(event.dataTransfer?.files ?? [])].map((file) => file.name);
      try {
        await importDropped(names);
      } catch (error) {
        console.error("Drop failed:", error);
      }
    },
  };

  return (
    <section class="settings-section">
      <SectionHeading
        icon={<Music size={16} class="settings-section-icon" />}
        title="Sounds Gallery"
        subtitle="Choose your motivation or upload custom audio"
      />

      <h3 class="visually-hidden">{soundCount(sounds.length)}</h3>
      <div class="sounds" ref={soundList}>
        {sounds.map((sound, index) => (
          <SoundRow
            key={sound.id}
            sound={sound}
            isActive={sound.id === activeSoundId}
            isPreviewing={sound.id === previewingId}
            isOffBeat={isOffBeat}
            onPreview={() => toggle(sound)}
            onSetDefault={(event) => {
              handOn(event, sound);
              onChange({ activeSoundId: sound.id });
            }}
            onDelete={
              builtInSoundIds.includes(sound.id)
                ? undefined
                : (event) => {
                    handOn(event, sounds[index + 1] ?? sounds[index - 1]);
                    deleteSound(sound);
                  }
            }
          />
        ))}
      </div>

      <button
        type="button"
        class={`sound-import${isDropTarget ? " is-drop-target" : ""}`}
        {...drop}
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
